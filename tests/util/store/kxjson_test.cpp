#include "util/store/kxjson.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

TEST(KxJsonReaderTest, NonJsonLeavesEverythingUntouched) {
    // A text that is not JSON gives a null root and cursor, and no getter writes its output.
    KXJsonReader reader;
    reader.Parse("{not json");
    EXPECT_EQ(reader.root(), nullptr);
    EXPECT_EQ(reader.cursor(), nullptr);
    int i = 11;
    int64_t l = 12;
    float f = 1.5f;
    bool b = false;
    char s[8] = "keep";
    int arr[2] = {3, 4};
    float farr[2] = {5.f, 6.f};
    std::vector<int> vec = {9};
    reader.GetInt("a", &i)
        .GetInt64("a", &l)
        .GetIntTruncated("a", &i)
        .GetFloat("a", &f)
        .GetBool("a", &b)
        .GetString("a", s, sizeof(s))
        .GetIntFromString("a", &i)
        .GetInt64FromString("a", &l)
        .GetIntArray("a", arr, sizeof(arr))
        .GetFloatArray("a", farr, sizeof(farr))
        .GetIntVector("a", &vec)
        .GetChildInts(&vec);
    EXPECT_EQ(reader.Enter("a"), nullptr);
    EXPECT_EQ(i, 11);
    EXPECT_EQ(l, 12);
    EXPECT_EQ(f, 1.5f);
    EXPECT_FALSE(b);
    EXPECT_STREQ(s, "keep");
    EXPECT_EQ(arr[0], 3);
    EXPECT_EQ(farr[1], 6.f);
    EXPECT_EQ(vec, std::vector<int>{9});
}

TEST(KxJsonReaderTest, AbsentMembersLeaveOutputs) {
    // On a valid tree, a missing member leaves each output as it was.
    KXJsonReader reader;
    reader.Parse(R"({"x":1})");
    ASSERT_NE(reader.root(), nullptr);
    int i = 5;
    int64_t l = 6;
    bool b = false;
    char s[4] = "abc";
    reader.GetInt("y", &i).GetInt64("y", &l).GetBool("y", &b).GetString("y", s, 4);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(l, 6);
    EXPECT_FALSE(b);
    EXPECT_STREQ(s, "abc");
}

TEST(KxJsonReaderTest, MemberNamesIgnoreCase) {
    // A member looked up with capitals is found when the text spells it in lower case.
    KXJsonReader reader;
    reader.Parse(R"({"devicename":"cam","port":8080})");
    char name[16] = {};
    int port = 0;
    reader.GetString("DeviceName", name, sizeof(name)).GetInt("PORT", &port);
    EXPECT_STREQ(name, "cam");
    EXPECT_EQ(port, 8080);
}

TEST(KxJsonReaderTest, StringsAreBounded) {
    // Strings are cut to size - 1 and terminated; non-strings leave the buffer alone.
    KXJsonReader reader;
    reader.Parse(R"({"s":"abcdef","n":5,"e":""})");
    struct Case {
        const char* name;
        int size;
        const char* expected;
    };
    const Case cases[] = {
        {"s", 4, "abc"}, {"s", 7, "abcdef"}, {"s", 100, "abcdef"}, {"s", 1, ""},
        {"e", 4, ""},    {"n", 8, "keep"},   {"s", 0, "keep"},
    };
    for (const Case& c : cases) {
        char buffer[100];
        std::strcpy(buffer, "keep");
        reader.GetString(c.name, buffer, c.size);
        EXPECT_STREQ(buffer, c.expected) << c.name << " " << c.size;
    }
}

TEST(KxJsonReaderTest, BoolsAndNumbers) {
    // Only false reads as false; numbers read as int (saturated), float and truncated int.
    KXJsonReader reader;
    reader.Parse(R"({"f":false,"t":true,"zero":0,"str":"false","nul":null,"pi":3.75,"neg":-2.5,)"
                 R"("huge":1e20,"wrap":4294967297})");
    struct BoolCase {
        const char* name;
        bool expected;
    };
    for (const BoolCase& c : {BoolCase{"f", false}, BoolCase{"t", true}, BoolCase{"zero", true},
                              BoolCase{"str", true}, BoolCase{"nul", true}}) {
        bool value = !c.expected;
        reader.GetBool(c.name, &value);
        EXPECT_EQ(value, c.expected) << c.name;
    }
    int i = 0;
    reader.GetInt("pi", &i);
    EXPECT_EQ(i, 3);
    reader.GetInt("neg", &i);
    EXPECT_EQ(i, -2);
    reader.GetInt("huge", &i);
    EXPECT_EQ(i, INT_MAX);
    float f = 0;
    reader.GetFloat("pi", &f);
    EXPECT_EQ(f, 3.75f);
    reader.GetIntTruncated("wrap", &i);
    EXPECT_EQ(i, 1);
}

TEST(KxJsonReaderTest, SixtyFourBitIntegers) {
    // 64-bit members read exactly, as numbers and as decimal strings.
    KXJsonReader reader;
    reader.Parse(R"({"a":9007199254740993,"b":-9223372036854775808,"c":"9007199254740993",)"
                 R"("d":"-9223372036854775808xyz","e":"12abc","f":"x","g":7})");
    int64_t a = 0, b = 0, c = 0, d = 0, g = 99;
    int e = 0, f = 5;
    reader.GetInt64("a", &a)
        .GetInt64("b", &b)
        .GetInt64FromString("c", &c)
        .GetInt64FromString("d", &d)
        .GetIntFromString("e", &e)
        .GetIntFromString("f", &f)
        .GetInt64FromString("g", &g);
    EXPECT_EQ(a, 9007199254740993LL);
    EXPECT_EQ(b, INT64_MIN);
    EXPECT_EQ(c, 9007199254740993LL);
    EXPECT_EQ(d, INT64_MIN);
    EXPECT_EQ(e, 12);
    EXPECT_EQ(f, 0);   // no digits read as 0
    EXPECT_EQ(g, 99);  // a number is not a string: unchanged
}

TEST(KxJsonReaderTest, IntFromStringClampsToInt) {
    // Decimal texts beyond the int range are clamped instead of wrapping.
    KXJsonReader reader;
    reader.Parse(R"({"big":"99999999999","small":"-99999999999"})");
    int big = 0, small = 0;
    reader.GetIntFromString("big", &big).GetIntFromString("small", &small);
    EXPECT_EQ(big, INT_MAX);
    EXPECT_EQ(small, INT_MIN);
}

TEST(KxJsonReaderTest, ArraysFromMemberOrCursor) {
    // Arrays copy at most byteSize / 4 elements, from the member or else the cursor itself.
    KXJsonReader reader;
    reader.Parse(R"({"list":[1,2,3,4],"floats":[0.5,1.5],"obj":{"x":7,"y":8}})");
    int buffer[4] = {-1, -1, -1, -1};
    reader.GetIntArray("list", buffer, 8);
    EXPECT_EQ((std::vector<int>(buffer, buffer + 4)), (std::vector<int>{1, 2, -1, -1}));
    float floats[3] = {-1.f, -1.f, -1.f};
    reader.GetFloatArray("floats", floats, sizeof(floats));
    EXPECT_EQ(floats[0], 0.5f);
    EXPECT_EQ(floats[1], 1.5f);
    EXPECT_EQ(floats[2], -1.f);
    std::vector<int> vec = {0};
    reader.GetIntVector("list", &vec);
    EXPECT_EQ(vec, (std::vector<int>{0, 1, 2, 3, 4}));

    ASSERT_NE(reader.Enter("list"), nullptr);
    cJSON* cursor = reader.cursor();
    int fromCursor[4] = {};
    reader.GetIntArray("absent", fromCursor, sizeof(fromCursor));
    EXPECT_EQ((std::vector<int>(fromCursor, fromCursor + 4)), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(reader.cursor(), cursor);
    std::vector<int> children;
    reader.GetChildInts(&children);
    EXPECT_EQ(children, (std::vector<int>{1, 2, 3, 4}));
}

TEST(KxJsonReaderTest, EnterMovesDownOnlyWhenFound) {
    // Enter makes an existing member the cursor and keeps the cursor for a missing one.
    KXJsonReader reader;
    reader.Parse(R"({"outer":{"inner":{"v":3}}})");
    EXPECT_EQ(reader.Enter("missing"), nullptr);
    EXPECT_EQ(reader.cursor(), reader.root());
    ASSERT_NE(reader.Enter("Outer"), nullptr);
    ASSERT_NE(reader.Enter("inner"), nullptr);
    int v = 0;
    reader.GetInt("v", &v);
    EXPECT_EQ(v, 3);
    // Parsing again starts over at the new root.
    reader.Parse(R"({"v":4})");
    reader.GetInt("v", &v);
    EXPECT_EQ(v, 4);
    reader.Free();
    EXPECT_EQ(reader.root(), nullptr);
    reader.Free();
}

TEST(KxJsonWriterTest, SmallForms) {
    // The exact texts of the edge cases: empty arrays, negative int strings, empty trees.
    struct Case {
        const char* what;
        std::function<void(KXJsonWriter&)> build;
        const char* expected;
    };
    const int three[3] = {7, -8, 9};
    const float halves[2] = {0.5f, -1.5f};
    const Case cases[] = {
        {"int array below 4 bytes", [&](KXJsonWriter& w) { w.AddIntArray("a", three, 2); },
         R"({"a":[]})"},
        {"int array", [&](KXJsonWriter& w) { w.AddIntArray("a", three, 12); }, R"({"a":[7,-8,9]})"},
        {"int array cut to whole ints", [&](KXJsonWriter& w) { w.AddIntArray("a", three, 11); },
         R"({"a":[7,-8]})"},
        {"float array", [&](KXJsonWriter& w) { w.AddFloatArray("f", halves, 8); },
         R"({"f":[0.5,-1.5]})"},
        {"empty vector", [](KXJsonWriter& w) { w.AddIntVector("v", {}); }, R"({"v":[]})"},
        {"int as string", [](KXJsonWriter& w) { w.AddIntAsString("s", -15); }, R"({"s":"-15"})"},
        {"int64 as string", [](KXJsonWriter& w) { w.AddInt64AsString("s", INT64_MIN); },
         R"({"s":"-9223372036854775808"})"},
        {"named item into an array is ignored",
         [](KXJsonWriter& w) { w.BeginArray("arr").AddInt("x", 1); }, R"({"arr":[]})"},
        {"array element into an object is ignored",
         [](KXJsonWriter& w) { w.BeginObjectInArray().AddInt("x", 1); }, R"({"x":1})"},
        {"null text adds nothing", [](KXJsonWriter& w) { w.AddString("s", nullptr); }, "{}"},
        {"number children",
         [](KXJsonWriter& w) {
             w.BeginArray("n").SetNumberChildren({4, 5});
         },
         R"({"n":[4,5]})"},
    };
    for (const Case& c : cases) {
        KXJsonWriter writer;
        writer.Create(false);
        c.build(writer);
        std::string text = "stale";
        writer.ToString(&text);
        EXPECT_EQ(text, c.expected) << c.what;
    }
    KXJsonWriter none;
    std::string text = "stale";
    none.ToString(&text);
    EXPECT_EQ(text, "");
}

TEST(KxJsonWriterTest, RoundTripThroughReader) {
    // Everything written is read back with the same values after printing and parsing.
    KXJsonWriter writer;
    writer.Create(false)
        .AddString("name", "Front door \"cam\"")
        .AddInt("port", -8080)
        .AddUInt("flags", 4000000000u)
        .AddFloat("ratio", 0.25f)
        .AddDouble("lat", 31.2304)
        .AddInt64("id", 9007199254740993LL)
        .AddInt64("min", INT64_MIN)
        .AddIntAsString("code", -15)
        .AddInt64AsString("serial", 9007199254740993LL)
        .AddBool("on", true)
        .AddBool("off", false)
        .AddIntVector("channels", {1, 2, 3});
    writer.BeginObject("inner").AddInt("depth", 2).BeginArray("list");
    writer.BeginObjectInArray().AddString("k", "v");
    std::string text;
    writer.ToString(&text);
    writer.Free();

    KXJsonReader reader;
    reader.Parse(text.c_str());
    ASSERT_NE(reader.root(), nullptr) << text;
    char name[32] = {};
    int port = 0, code = 0;
    int64_t flags = 0, id = 0, min = 0, serial = 0;
    float ratio = 0;
    bool on = false, off = true;
    std::vector<int> channels;
    reader.GetString("name", name, sizeof(name))
        .GetInt("port", &port)
        .GetInt64("flags", &flags)
        .GetFloat("ratio", &ratio)
        .GetInt64("id", &id)
        .GetInt64("min", &min)
        .GetIntFromString("code", &code)
        .GetInt64FromString("serial", &serial)
        .GetBool("on", &on)
        .GetBool("off", &off)
        .GetIntVector("channels", &channels);
    EXPECT_STREQ(name, "Front door \"cam\"");
    EXPECT_EQ(port, -8080);
    EXPECT_EQ(flags, 4000000000LL);
    EXPECT_EQ(ratio, 0.25f);
    EXPECT_EQ(id, 9007199254740993LL);
    EXPECT_EQ(min, INT64_MIN);
    EXPECT_EQ(code, -15);
    EXPECT_EQ(serial, 9007199254740993LL);
    EXPECT_TRUE(on);
    EXPECT_FALSE(off);
    EXPECT_EQ(channels, (std::vector<int>{1, 2, 3}));
    cJSON* lat = cJSON_GetObjectItem(reader.root(), "lat");
    ASSERT_NE(lat, nullptr);
    EXPECT_DOUBLE_EQ(lat->valuedouble, 31.2304);
    ASSERT_NE(reader.Enter("inner"), nullptr);
    int depth = 0;
    reader.GetInt("depth", &depth);
    EXPECT_EQ(depth, 2);
    ASSERT_NE(reader.Enter("list"), nullptr);
    cJSON* first = cJSON_GetArrayItem(reader.cursor(), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(first, "k")), "v");
}

TEST(KxJsonWriterTest, ArrayRootRoundTrip) {
    // An array root takes appended objects and arrays; Create again starts a new tree.
    KXJsonWriter writer;
    writer.Create(true).BeginObjectInArray().AddInt("a", 1);
    std::string first;
    writer.ToString(&first);
    EXPECT_EQ(first, R"([{"a":1}])");
    writer.Create(true).BeginArrayInArray().SetNumberChildren({1, 2});
    std::string second;
    writer.ToString(&second);
    EXPECT_EQ(second, "[[1,2]]");
}

TEST(KxJsonWriterTest, EndReturnsToTheOuterStructure) {
    // End climbs back out of nested structures, so members follow a nested object and an array
    // holds several objects; End at the root and Create again leave no stale cursor.
    KXJsonWriter writer;
    writer.Create(true).End();
    for (int i = 0; i < 2; ++i) {
        writer.BeginObjectInArray().AddInt("i", i).BeginObject("list");
        writer.BeginObject("").AddInt("x", i).End().BeginObject("").AddInt("x", i + 10).End();
        writer.End().AddString("after", "yes").End();
    }
    std::string text;
    writer.ToString(&text);
    EXPECT_EQ(text, R"([{"i":0,"list":{"":{"x":0},"":{"x":10}},"after":"yes"},)"
                    R"({"i":1,"list":{"":{"x":1},"":{"x":11}},"after":"yes"}])");
    writer.Create(false).End().End().AddInt("top", 1);
    writer.ToString(&text);
    EXPECT_EQ(text, R"({"top":1})");
}

TEST(KxJsonReaderTest, EnterElementAndLeave) {
    // EnterElement steps into an array element or an object member by position, Leave returns
    // to where the cursor was; a missing element leaves the cursor, Leave at the root too.
    KXJsonReader reader;
    reader.Parse(R"([{"a":1,"o":{"":{"b":2},"":{"b":3}}},{"a":4}])");
    ASSERT_NE(reader.root(), nullptr);
    reader.Leave();
    EXPECT_EQ(reader.cursor(), reader.root());
    EXPECT_EQ(reader.EnterElement(2), nullptr);
    EXPECT_EQ(reader.EnterElement(-1), nullptr);
    EXPECT_EQ(reader.cursor(), reader.root());
    int a = 0, b = 0;
    ASSERT_NE(reader.EnterElement(0), nullptr);
    reader.GetInt("a", &a);
    EXPECT_EQ(a, 1);
    ASSERT_NE(reader.Enter("o"), nullptr);
    ASSERT_NE(reader.EnterElement(1), nullptr);
    reader.GetInt("b", &b);
    EXPECT_EQ(b, 3);
    EXPECT_EQ(reader.EnterElement(1), nullptr);  // {"b":3} has one member
    reader.Leave().Leave().Leave();
    EXPECT_EQ(reader.cursor(), reader.root());
    ASSERT_NE(reader.EnterElement(1), nullptr);
    reader.GetInt("a", &a);
    EXPECT_EQ(a, 4);
}

TEST(KxJsonTextWriterTest, WritesWhatTheTreeWriterPrints) {
    // The text writer gives byte for byte the unformatted print of the same tree: every byte
    // that needs an escape, bytes above 127 as they stand, ints at both ends of the range,
    // empty names, empty and nested structures.
    std::string every;
    for (int c = 1; c < 256; ++c) {
        every.push_back(static_cast<char>(c));
    }
    const std::string texts[] = {"",           "plain",        "quote \" and \\ back",
                                 "\b\f\n\r\t", "\x01\x1f\x7f", "caf\xc3\xa9 / \xe2\x82\xac",
                                 every};
    const int numbers[] = {0, 1, -1, 42, INT_MAX, INT_MIN};
    for (const std::string& text : texts) {
        KXJsonWriter tree;
        tree.Create(true);
        std::string written;
        KXJsonTextWriter writer(&written);
        writer.BeginArray();
        tree.BeginObjectInArray()
            .AddString("s", text.c_str())
            .AddString(text.c_str(), "named")
            .BeginArray("n");
        writer.BeginObject()
            .AddString("s", text.c_str())
            .AddString(text.c_str(), "named")
            .BeginArray("n");
        for (int n : numbers) {
            tree.End().AddInt("", n).BeginArray("n");
            writer.EndArray().AddInt("", n).BeginArray("n");
        }
        tree.End().BeginObject("o").BeginObject("").End().BeginArray("e").End().End().End();
        writer.EndArray().BeginObject("o").BeginObject("").EndObject().BeginArray("e");
        writer.EndArray().EndObject().EndObject();
        tree.BeginObjectInArray().End();
        writer.BeginObject().EndObject().EndArray();
        std::string printed;
        tree.ToString(&printed);
        ASSERT_FALSE(printed.empty());
        EXPECT_EQ(written, printed) << "text of " << text.size() << " bytes";
    }
}

}  // namespace
