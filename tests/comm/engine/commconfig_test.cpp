/*
 * Checks how CommConfig turns line-based schema and message records into comms, keys, groups and
 * error texts, and how it answers look-ups by name, index and code. A comm list between "start
 * comm" and "end comm" sets the capacities and the order of the comms; a later "start comm <name>"
 * section fills one of them. The tests mostly load through Loaded, assert its result first, and
 * then query the config or read its records. Indexes start at zero and follow the order of the
 * lines, so expected numbers come from counting lines in the literals. Failed loads are told apart
 * by their log text.
 */
#include "comm/engine/commconfig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "comm/engine/schema_records.h"
#include "support/log_capture.h"
#include "support/test_env.h"

using commtest::records;

namespace {

// Loads in the constructor and keeps the return code, so a test can assert on a failed load as
// well as on a good one. The record buffers are gone when the constructor returns, so each later
// query depends on the config holding what it needs itself.
struct Loaded {
    CommConfig config;
    int result = 0;
    Loaded(const std::vector<std::string>& schema, const std::vector<std::string>& messages = {}) {
        const std::vector<char> s = records(schema);
        const std::vector<char> m = records(messages, 512);
        // The sizes must agree with the widths the records were laid out in: 512 is what records()
        // was given for the messages, and its default width has to match the 256. Without messages
        // a null pointer is passed, which the load accepts.
        result = config.LoadFromMemory(s.data(), messages.empty() ? nullptr : m.data(), 256, 512);
    }
};

}  // namespace

// The comm-list header sets the capacities and every comm gets the defaults.
TEST(CommConfigTest, CommListHeaderAndCapacities) {
    testenv::LogCapture log;
    // The capacities line is looked for in the log below, so level and module are set before the
    // load that writes it.
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    Loaded l({"start comm 3 5 6 7", "alpha 2", "beta 3 -1", "msg 1 77", "end comm"});
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.config.iMaxComm, 3);
    EXPECT_EQ(l.config.GetCommCount(), 3);
    const CommInfo* beta = l.config.GetComm(1);
    ASSERT_NE(beta, nullptr);
    EXPECT_STREQ(beta->szName, "beta");
    EXPECT_EQ(beta->iProtocolType, 3);
    EXPECT_EQ(beta->iResponseType, -1);
    EXPECT_EQ(beta->iMaxKey, 5);
    EXPECT_EQ(beta->iMaxGroup, 6);
    EXPECT_EQ(beta->iMaxSubkey, 7);
    // On a line of type 1 the number after the type is the message id, 77 here, while on beta's
    // line of type 3 the number in that place is the response type.
    EXPECT_EQ(l.config.GetComm(2)->iMsgId, 77);
    EXPECT_TRUE(log.contains("iMaxComm = 3, iMaxKey = 5, iMaxGroup = 6, iMaxSubkey = 7\n"));
    // Three comms fill indexes 0 to 2, so 3 is the first index out of range: it gives null and a
    // log line, not a failure of the object.
    EXPECT_EQ(l.config.GetComm(3), nullptr);
    EXPECT_TRUE(log.contains("OutOfBound, GetCommFaild [3]\n"));
}

// Key names resolve to their first index within their own comm, to nothing once the schema is
// cleared, to the new schema's after a reload, and to a section's last reading.
TEST(CommConfigTest, KeyLookupByName) {
    Loaded l({"start comm 2 4 1 1", "first 2", "second 2", "end comm", "start comm first",
              "a 1 i 0 1", "b 1 i 0 1", "a 2 c 1 8", "end comm", "start comm second", "b 1 i 0 1",
              "end comm"});
    ASSERT_EQ(l.result, 0);
    // The second "a" still takes a slot, which makes the count 3, but look-ups below must give the
    // first one, 0 and not 2.
    ASSERT_EQ(l.config.GetComm(0)->iNumKey, 3);
    // "b" is 1 in comm 0 and 0 in comm 1, so the comm index has to take part in the look-up. An
    // empty, null or differently cased name and a comm index outside 0 to 1 all give -1.
    const struct {
        const char* key;
        int comm;
        int index;
    } rows[] = {{"a", 0, 0}, {"b", 0, 1},  {"b", 1, 0},      {"a", 1, -1}, {"c", 0, -1},
                {"", 0, -1}, {"A", 0, -1}, {nullptr, 0, -1}, {"a", 2, -1}, {"a", -1, -1}};
    for (const auto& row : rows) {
        EXPECT_EQ(l.config.FindKey(row.key, row.comm), row.index)
            << (row.key != nullptr ? row.key : "(null)") << " in " << row.comm;
    }
    const std::vector<char> again =
        records({"start comm 1 2 1 1", "first 2", "end comm", "start comm first", "b 1 i 0 1",
                 "a 1 i 0 1", "end comm"});
    // The new schema lists b before a and has a single comm. An answer left over from the first
    // load would show as 0 for "a" and as 0 for "b" in comm 1.
    l.config.Clear();
    EXPECT_EQ(l.config.FindKey("a", 0), -1);
    ASSERT_EQ(l.config.LoadFromMemory(again.data(), nullptr, 256, 512), 0);
    EXPECT_EQ(l.config.FindKey("a", 0), 1);
    EXPECT_EQ(l.config.FindKey("b", 0), 0);
    EXPECT_EQ(l.config.FindKey("b", 1), -1);
    // A section read again replaces the keys of the first.
    Loaded twice({"start comm 1 4 1 1", "first 2", "end comm", "start comm first", "a 1 i 0 1",
                  "b 1 i 0 1", "end comm", "start comm first", "b 1 i 0 1", "end comm"});
    ASSERT_EQ(twice.result, 0);
    EXPECT_EQ(twice.config.FindKey("a", 0), -1);
    EXPECT_EQ(twice.config.FindKey("b", 0), 0);
}

// A name asked again through the same buffer, of another schema, of a schema loaded again in
// the same object or of a new schema at the same address resolves as if asked the first time:
// a thread's earlier look-ups never answer for another text or another schema.
TEST(CommConfigTest, RepeatedLookupsFollowTextAndSchema) {
    // The two schemas share their names but not their order: "first" is comm 0 here and comm 1 in
    // the next one, and its keys a and b are 0 and 1 here but 1 and 0 there. An index carried over
    // from one to the other thus shows as a wrong number.
    const std::vector<std::string> firstSecond = {
        "start comm 2 2 1 1", "first 2",   "second 2",  "end comm",
        "start comm first",   "a 1 i 0 1", "b 1 i 0 1", "end comm",
        "start comm second",  "b 1 i 0 1", "end comm"};
    const std::vector<std::string> secondFirst = {
        "start comm 2 2 1 1", "second 2",  "first 2",   "end comm",
        "start comm first",   "b 1 i 0 1", "a 1 i 0 1", "end comm"};
    Loaded one(firstSecond);
    Loaded other(secondFirst);
    ASSERT_EQ(one.result, 0);
    ASSERT_EQ(other.result, 0);
    // All rows are written into this one buffer. Its address stays the same while the text
    // changes, so a look-up remembered by pointer alone would answer for the previous row's name.
    char name[16];
    const struct {
        const char* text;
        int comm;  // in `one`
        int key;   // FindKey(text, 0) in `one`
    } rows[] = {{"first", 0, -1}, {"second", 1, -1}, {"a", -1, 0},
                {"b", -1, 1},     {"third", -1, -1}, {"first", 0, -1}};
    for (const auto& row : rows) {
        std::snprintf(name, sizeof(name), "%s", row.text);
        // The second turn asks for the same text at the same address, the case in which a
        // remembered answer could be used; hits and misses must both repeat.
        for (int turn = 0; turn < 2; ++turn) {
            EXPECT_EQ(one.config.GetCommIndex(name), row.comm) << row.text << " turn " << turn;
            EXPECT_EQ(one.config.FindKey(name, 0), row.key) << row.text << " turn " << turn;
        }
    }
    // The same literal of two schemas in turn.
    for (int turn = 0; turn < 2; ++turn) {
        EXPECT_EQ(one.config.GetCommIndex("second"), 1);
        EXPECT_EQ(other.config.GetCommIndex("second"), 0);
        EXPECT_EQ(one.config.FindKey("a", 0), 0);
        EXPECT_EQ(other.config.FindKey("a", 1), 1);
        EXPECT_EQ(one.config.FindKey("b", 1), 0);
        EXPECT_EQ(other.config.FindKey("b", 1), 0);
    }
    // Loaded again in the same object, with the comms and keys in the other order.
    const std::vector<char> swapped = records(secondFirst);
    one.config.Clear();
    ASSERT_EQ(one.config.LoadFromMemory(swapped.data(), nullptr, 256, 512), 0);
    EXPECT_EQ(one.config.GetCommIndex("second"), 0);
    // Comm 0 is now "second", which declares only b, so "a" misses there and is found in comm 1,
    // behind b.
    EXPECT_EQ(one.config.FindKey("a", 0), -1);
    EXPECT_EQ(one.config.FindKey("a", 1), 1);
    one.config.Clear();
    EXPECT_EQ(one.config.GetCommIndex("second"), -1);
    EXPECT_EQ(one.config.FindKey("a", 1), -1);
    // A new schema object where the last one was.
    std::optional<CommConfig> place;
    const std::vector<char> a = records(firstSecond);
    const std::vector<char> b = records(secondFirst);
    place.emplace();
    ASSERT_EQ(place->LoadFromMemory(a.data(), nullptr, 256, 512), 0);
    EXPECT_EQ(place->GetCommIndex("first"), 0);
    EXPECT_EQ(place->FindKey("b", 0), 1);
    // Kept so that the assertion below can prove the second object sits at the first one's
    // address. An optional holds its value in place, so reset and emplace reuse the storage; at
    // another address the case would show nothing.
    const CommConfig* before = &*place;
    place.reset();
    place.emplace();
    ASSERT_EQ(&*place, before);
    ASSERT_EQ(place->LoadFromMemory(b.data(), nullptr, 256, 512), 0);
    EXPECT_EQ(place->GetCommIndex("first"), 1);
    EXPECT_EQ(place->FindKey("b", 1), 0);
    EXPECT_EQ(place->FindKey("b", 0), -1);
    // Loaded again with the name still at the index found before, but an earlier one first.
    Loaded twice({"start comm 2 2 1 1", "x 2", "y 2", "end comm", "start comm x", "b 1 i 0 1",
                  "a 1 i 0 1", "end comm"});
    ASSERT_EQ(twice.result, 0);
    EXPECT_EQ(twice.config.GetCommIndex("y"), 1);
    EXPECT_EQ(twice.config.FindKey("a", 0), 1);
    // Before the reload "y" and "a" are both at index 1. Afterwards index 1 still holds those
    // names, but index 0 does too. Checking a remembered index only by comparing the name stored
    // there would accept 1, while the right answer is the first match, 0.
    const std::vector<char> doubled =
        records({"start comm 2 2 1 1", "y 2", "y 2", "end comm", "start comm y", "a 1 i 0 1",
                 "a 1 i 0 1", "end comm"});
    twice.config.Clear();
    ASSERT_EQ(twice.config.LoadFromMemory(doubled.data(), nullptr, 256, 512), 0);
    EXPECT_EQ(twice.config.GetCommIndex("y"), 0);
    EXPECT_EQ(twice.config.FindKey("a", 0), 0);
}

// Many names of one length that differ only in their middle, or share long heads and tails,
// each find their own index; the name index grows past its first size and misses stay misses.
TEST(CommConfigTest, SimilarNamesLookup) {
    constexpr int kKeys = 60;
    // The two-digit padding keeps all names of one form equally long for 0 to 59, so their length
    // cannot tell them apart.
    auto middle = [](const char* head, int i, const char* tail) {
        char name[40];
        std::snprintf(name, sizeof(name), "%s%02d%s", head, i, tail);
        return std::string(name);
    };
    std::vector<std::string> schema = {"start comm 3 " + std::to_string(kKeys * 2) + " 1 1",
                                       "getAlarmIndexesByPage 2",
                                       "getEventIndexesByPage 2",
                                       "getAlarmIndexesByPagf 2",
                                       "end comm",
                                       "start comm getEventIndexesByPage"};
    // Each turn adds two keys, which is why the header asks for kKeys * 2. The long name of i
    // lands at i * 2 and the short one at i * 2 + 1: for i = 7, "segment_07_timestamps" is 14 and
    // "s07" is 15.
    for (int i = 0; i < kKeys; ++i) {
        schema.push_back(middle("segment_", i, "_timestamps") + " 2 i 0 1");
        schema.push_back(middle("s", i, "") + " 2 i 0 1");
    }
    schema.push_back("end comm");
    Loaded l(schema);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.config.GetCommIndex("getAlarmIndexesByPage"), 0);
    EXPECT_EQ(l.config.GetCommIndex("getEventIndexesByPage"), 1);
    EXPECT_EQ(l.config.GetCommIndex("getAlarmIndexesByPagf"), 2);
    // The first miss differs from a declared name in its last letter only, the second is that name
    // one letter short; a prefix match must not count.
    EXPECT_EQ(l.config.FindCommSilently("getAlarmIndexesByPagg"), -1);
    EXPECT_EQ(l.config.FindCommSilently("getAlarmIndexesByPag"), -1);
    for (int i = 0; i < kKeys; ++i) {
        EXPECT_EQ(l.config.FindKey(middle("segment_", i, "_timestamps").c_str(), 1), i * 2) << i;
        EXPECT_EQ(l.config.FindKey(middle("s", i, "").c_str(), 1), i * 2 + 1) << i;
    }
    // Near misses: 60 is one past the last number, "segment_0_timestamps" lacks the padding, and
    // the last two drop a letter from the tail or the head of a real name.
    const char* misses[] = {"segment_60_timestamps", "segment_0_timestamps", "s60", "s", "",
                            "segment_00_timestamp",  "egment_00_timestamps"};
    for (const char* miss : misses) {
        EXPECT_EQ(l.config.FindKey(miss, 1), -1) << miss;
    }
}

// "end comm X" closes the section of "XList" (the name is not checked), with its own capacities.
TEST(CommConfigTest, EndCommClosesAnySectionAndSpecificCapacities) {
    Loaded l({"start comm 2 1 1 1", "removeTerminalList 3", "other 3", "end comm",
              "start comm removeTerminalList 2 -1 3", "a 1 i 0 1", "b 1 i 0 1",
              "end comm removeTerminal", "start comm other", "c 1 i 0 1", "end comm"});
    ASSERT_EQ(l.result, 0);
    const CommInfo* info = l.config.GetComm(0);
    EXPECT_EQ(info->iNumKey, 2);
    // The numbers after the section's name are its own key, group and subkey capacities. 2 and 3
    // replace the header's 1, which is what lets both keys fit, while -1 leaves the group capacity
    // at 1.
    EXPECT_EQ(info->iMaxKey, 2);
    EXPECT_EQ(info->iMaxGroup, 1);
    EXPECT_EQ(info->iMaxSubkey, 3);
    // The section after the mismatched end line still fills its own comm, so that line did close
    // the one before.
    EXPECT_EQ(l.config.GetComm(1)->iNumKey, 1);
}

// Alias and access rules of key lines.
TEST(CommConfigTest, AliasAndAccess) {
    // In these lines the word after the name is an alias when an access number still follows it:
    // "0 3 cijoj" gives alias "0" and access 3. In "2 c 0 8" the type word follows directly, so 2
    // is the access and the alias stays empty.
    Loaded l({"start comm 1 4 0 0", "c 2", "end comm", "start comm c",
              "group_info_white 0 3 cijoj 0 -", "plain 2 c 0 8", "aliased myAlias 1 i 0 5",
              "end comm"});
    ASSERT_EQ(l.result, 0);
    const CommEntry* white = l.config.GetEntryByName("group_info_white", "c");
    ASSERT_NE(white, nullptr);
    EXPECT_STREQ(white->szAlias, "0");
    EXPECT_EQ(white->iAccess, 3);
    // In "cijoj" the letter after i sets the input form and the letter after o the output form;
    // the same j stands for 1 in the first and 3 in the second. The "-" in place of a maximum
    // gives the 32-bit limit.
    EXPECT_EQ(white->iInForm, 1);
    EXPECT_EQ(white->iOutForm, 3);
    EXPECT_EQ(white->iMax, std::numeric_limits<int32_t>::max());
    EXPECT_STREQ(l.config.GetEntryByName("plain", "c")->szAlias, "");
    EXPECT_EQ(l.config.GetEntryByName("plain", "c")->iAccess, 2);
    EXPECT_STREQ(l.config.GetEntryByName("aliased", "c")->szAlias, "myAlias");
}

// Every type word with its flags, bounds and array flag.
TEST(CommConfigTest, TypeWords) {
    // After the access number, the first letter of the type word picks the type and the rest set
    // subtype and forms; bounds or words follow, then an optional array flag. "s4 3 coeiu 1 2 1"
    // reads as type c, output form e (1), input form u (2), bounds 1 and 2, and array 1.
    Loaded l({"start comm 1 20 2 4",
              "c 2",
              "end comm",
              "start comm c",
              "start group g 3 1 1 9",
              "x 3 i 0 1",
              "end group g",
              "s1 3 cp1 0 64",
              "s2 3 cn9 0 8",
              "s3 3 cd 0 8",
              "s4 3 coeiu 1 2 1",
              "s5 3 cp7 0 8",
              "i1 3 ioi - -",
              "l1 3 lol - 5",
              "b1 3 bib",
              "b2 3 bob false true 1",
              "e1 3 e 2 0 1",
              "e2 3 e 2 owner trustee 1",
              "e3 3 e 3 a b c wa wb wc 1",
              "e4 3 eoi 1 only 1",
              "p1 3 ph1",
              "p2 3 ph2",
              "p3 3 pm",
              "m1 3 m",
              "t1 3 t g 1",
              "u1 3 C 1 32 1",
              "end comm"});
    ASSERT_EQ(l.result, 0);
    auto e = [&](const char* name) { return l.config.GetEntryByName(name, "c"); };
    EXPECT_EQ(e("s1")->iSubtype, 1);
    EXPECT_EQ(e("s2")->iSubtype, 13);
    EXPECT_EQ(e("s3")->iSubtype, 14);
    EXPECT_EQ(e("s4")->iOutForm, 1);
    EXPECT_EQ(e("s4")->iInForm, 2);
    EXPECT_EQ(e("s4")->iArray, 1);
    // A subtype number without a meaning here, as in "cp7", does not fail the load; the subtype is
    // 0.
    EXPECT_EQ(e("s5")->iSubtype, 0);
    EXPECT_EQ(e("i1")->iType, KXWCOMM_ENTRY_TYPE_I);
    EXPECT_EQ(e("i1")->iOutForm, 2);
    // A "-" bound means the limit of the type itself: 32-bit for i, 64-bit for l.
    EXPECT_EQ(e("i1")->iMin, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(e("l1")->iOutForm, 5);
    EXPECT_EQ(e("l1")->iMin, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(e("l1")->iMax, 5);
    EXPECT_EQ(e("b1")->iInForm, 3);
    // The two words of a boolean may be left out together, which leaves them empty. Giving just
    // one is a load error, as LoadFailures shows with "k 1 b no".
    EXPECT_STREQ(e("b1")->aszWords[0], "");
    EXPECT_EQ(e("b2")->iOutForm, 4);
    EXPECT_STREQ(e("b2")->aszWords[1], "true");
    EXPECT_EQ(e("b2")->iArray, 1);
    EXPECT_EQ(e("e1")->iMax, 2);
    EXPECT_STREQ(e("e1")->aszWords[1], "1");
    // The count decides what belongs to the enum: in "e 2 0 1" the final 1 is the second word and
    // not the array flag. In "e 2 owner trustee 1" both words are already taken, so there it is
    // the flag.
    EXPECT_EQ(e("e1")->iArray, 0);
    EXPECT_STREQ(e("e2")->aszWords[0], "owner");
    EXPECT_EQ(e("e2")->iArray, 1);
    // With twice as many words as the count, the first three become the display values and the
    // next three the words; the 1 after them is still the array flag.
    EXPECT_STREQ(e("e3")->aszDisplayValues[2], "c");
    EXPECT_STREQ(e("e3")->aszWords[2], "wc");
    EXPECT_EQ(e("e3")->iArray, 1);
    EXPECT_EQ(e("e4")->iType, KXWCOMM_ENTRY_TYPE_E);
    EXPECT_STREQ(e("e4")->aszWords[0], "only");
    EXPECT_EQ(e("e4")->iArray, 1);
    EXPECT_EQ(e("p1")->iSubtype, 16);
    EXPECT_EQ(e("p2")->iSubtype, 17);
    EXPECT_EQ(e("p3")->iSubtype, 18);
    EXPECT_EQ(e("m1")->iType, KXWCOMM_ENTRY_TYPE_M);
    // The group is stored as its index in the comm, not by name; g is the first group, hence 0.
    EXPECT_EQ(e("t1")->iGroupRef, 0);
    EXPECT_EQ(e("t1")->iArray, 1);
    EXPECT_EQ(e("u1")->iType, KXWCOMM_ENTRY_TYPE_C);
    // An upper-case C shares the type of c, but its 32 does not end up in iMax, so 0 must not be
    // read as the declared length.
    EXPECT_EQ(e("u1")->iMax, 0);
    EXPECT_EQ(e("u1")->iArray, 1);
    // The four numbers on the group line are its flag, array mark, named-instances mark and
    // reserved value, here 3 1 1 9.
    const CommGroup* g = l.config.GetGroup(0, 0);
    EXPECT_EQ(g->iArray, 1);
    EXPECT_EQ(g->iNamedInstances, 1);
    EXPECT_EQ(g->iReserved, 9);
}

// Both forms of group expansion into 256 copies, and an end line that only closes.
TEST(CommConfigTest, GroupExpansion) {
    Loaded l({"start comm 1 2 600 4", "c 2", "end comm", "start comm c",
              "start group switch 3 0 0 0", "on 3 b", "end group switch chn%d_switch 1 256",
              "start group chn1_image_list 3 0 0 0", "v 3 i 0 9",
              "end group chn%d_image_list 1 256", "start group minor_roi 3", "w 3 i 0 1",
              "end group minor_roi chn%d_minor_roi", "end comm"});
    ASSERT_EQ(l.result, 0);
    const CommInfo* info = l.config.GetComm(0);
    // "switch" stays as a template in front of its 256 copies, "chn1_image_list" is itself the
    // first of its 256, and "minor_roi", whose end line has a pattern but no range, adds none.
    // That makes 514 groups, within the declared 600.
    EXPECT_EQ(info->iNumGroup, 1 + 256 + 256 + 1);
    EXPECT_STREQ(l.config.GetGroup(0, 0)->szName, "switch");
    EXPECT_STREQ(l.config.GetGroup(0, 1)->szName, "chn1_switch");
    EXPECT_STREQ(l.config.GetGroup(0, 256)->szName, "chn256_switch");
    EXPECT_STREQ(l.config.GetGroup(0, 257)->szName, "chn1_image_list");
    EXPECT_STREQ(l.config.GetGroup(0, 512)->szName, "chn256_image_list");
    EXPECT_STREQ(l.config.GetGroup(0, 513)->szName, "minor_roi");
    // Image lists start at index 257 with channel 1, so channel n sits at 256 + n, which is 273
    // for channel 17.
    EXPECT_EQ(l.config.GetGroupIndex("chn17_image_list", 0), 257 + 16);
    const CommEntry* copy = l.config.GetSubkeyByName("v", "chn200_image_list", "c");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->iMax, 9);
    // Copies carry the subkeys of their template: group 300 is channel 44's image list and holds
    // the one subkey v.
    EXPECT_EQ(l.config.GetGroup(0, 300)->iNumSubkey, 1);
}

// A property line without a level and the consumed success header of the message tables.
TEST(CommConfigTest, MessageTables) {
    Loaded l({"start comm 1 4 0 0", "getResetPasswordVeriCode 3", "end comm",
              "start comm getResetPasswordVeriCode", "cloudUserName 1 c 1 64", "end comm"},
             {"start successMessage 2", "getResetPasswordVeriCode ok", "end successMessage",
              "start serverErrorMessage 3", "-20600 2 Account locked\r", "end serverErrorMessage",
              "start propertyErrorMessage", "getResetPasswordVeriCode cloudUserName -4 请输入 账号",
              "end propertyErrorMessage"});
    ASSERT_EQ(l.result, 0);
    // The first record of the message table is consumed as a header whatever it says. Here that is
    // the line opening successMessage, so the section never starts and its capacity stays 0.
    EXPECT_EQ(l.config.iMaxServerSuccess, 0);
    EXPECT_EQ(l.config.FindSuccessRecord(0), nullptr);
    // A section line without a number gets the default capacity of 500.
    EXPECT_EQ(l.config.iMaxPropertyError, 500);
    char text[KXWCOMM_MESSAGE_SIZE] = "unchanged";
    int level = 9;
    EXPECT_EQ(l.config.GetErrorMessage(-20600, text, &level), 0);
    // The record ends in a carriage return, which must not reach the stored text.
    EXPECT_STREQ(text, "Account locked");
    EXPECT_EQ(level, 2);
    // An unknown code returns -1 but still overwrites both outputs, with a fallback text naming
    // the code and with level 0.
    EXPECT_EQ(l.config.GetErrorMessage(-123, text, &level), -1);
    EXPECT_STREQ(text, "未知错误: -123");
    EXPECT_EQ(level, 0);
    // The two unused records of the capacity are zero: code 0 still has no text of its own.
    level = 9;
    EXPECT_EQ(l.config.GetErrorMessage(0, text, &level), -1);
    EXPECT_STREQ(text, "未知错误: 0");
    EXPECT_EQ(level, 0);
    EXPECT_EQ(
        l.config.GetKeyPropertyErrorMessage(-4, "cloudUserName", "getResetPasswordVeriCode", text),
        0);
    // The row has no level, so the word standing in its place is dropped from the text and the
    // level becomes 0; only the last word is kept.
    EXPECT_STREQ(text, "账号");
    EXPECT_EQ(l.config.pPropertyErrors[0].iLevel, 0);
}

// Property lookups: found, unknown non-positive code, unknown positive code left unchanged.
TEST(CommConfigTest, PropertyErrorLookups) {
    Loaded l(commtest::deviceSchema(), commtest::deviceMessages());
    ASSERT_EQ(l.result, 0);
    char text[KXWCOMM_MESSAGE_SIZE] = "";
    EXPECT_EQ(l.config.GetPropertyErrorMessage(-3, "pw1", "account", "user", text), 0);
    EXPECT_STREQ(text, "Password too short");
    EXPECT_EQ(l.config.GetPropertyErrorMessage(-9, "pw1", "account", "user", text), -1);
    EXPECT_STREQ(text, "未知错误: -9");
    // The call before left its fallback text in the buffer, so it is set to a known value that
    // shows whether the next call writes to it.
    std::strcpy(text, "keep");
    EXPECT_EQ(l.config.GetPropertyErrorMessage(4, "pw1", "account", "user", text), -1);
    EXPECT_STREQ(text, "keep");
    EXPECT_EQ(l.config.GetKeyPropertyErrorMessage(-2, "level", "system", text), 0);
    EXPECT_STREQ(text, "Level out of range");
}

// The table holds three rows in a capacity of four: the unused record is all zero, which is
// comm 0, key 0 (and group 0, subkey 0) with code 0. It must answer no lookup.
TEST(CommConfigTest, PropertyErrorLookupsSkipUnusedRecords) {
    Loaded l(commtest::deviceSchema(), commtest::deviceMessages());
    ASSERT_EQ(l.result, 0);
    // The test depends on a spare record. If the shared messages ever filled the table, the first
    // two cases would pass without checking anything, so the capacity is asserted first.
    ASSERT_EQ(l.config.iMaxPropertyError, 4);
    struct Case {
        const char* what;
        const char* comm;
        const char* group;  // null: a top-level key
        const char* key;
        int code;
        int result;
        const char* text;
    };
    // The first two cases ask for exactly the indexes and code a zeroed record would match. The
    // last two make sure that skipping such records does not hide loaded rows.
    const Case cases[] = {
        {"first key of the first comm, code 0", "system", nullptr, "name", 0, -1, "未知错误: 0"},
        {"first subkey of the first group, code 0", "system", "basic", "dev_name", 0, -1,
         "未知错误: 0"},
        {"loaded key row", "system", nullptr, "level", -2, 0, "Level out of range"},
        {"loaded group row", "user", "account", "pw1", -3, 0, "Password too short"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        char text[KXWCOMM_MESSAGE_SIZE] = "unchanged";
        // Keys inside a group and top-level keys have separate look-ups, and a null group picks
        // the second.
        const int rc = k.group != nullptr
                           ? l.config.GetPropertyErrorMessage(k.code, k.key, k.group, k.comm, text)
                           : l.config.GetKeyPropertyErrorMessage(k.code, k.key, k.comm, text);
        EXPECT_EQ(rc, k.result);
        EXPECT_STREQ(text, k.text);
    }
}

// Each overflow and missing-token case fails the load with its exact message.
TEST(CommConfigTest, LoadFailures) {
    struct Case {
        std::vector<std::string> schema;
        std::vector<std::string> messages;
        const char* message;
    };
    // Each schema or message table stops at or just after the line that breaks it. "[1 >= 1]" is
    // the index wanted against the capacity: the second item needs index 1 where only index 0
    // exists. The key and subkey messages go on to list what is already stored, so they name k
    // although j is the line that did not fit. Enum words count from zero, so "e 3 x y" lacks
    // value[2]. Message tables begin with "header" because their first record is consumed.
    const std::vector<Case> cases = {
        {{"start comm 1 1 1 1", "a 2", "b 2"}, {}, "comm index outOfBound, load error, [1 >= 1]\n"},
        {{"start comm 1", "a"}, {}, "Extract com type error, [a]\n"},
        {{"start comm 1", "a 1"}, {}, "Extract com msgId error, [a 1]\n"},
        {{"start comm 1", "a 2", "end comm", "start comm zz"},
         {},
         "get com index error, [start comm zz]\n"},
        {{"start comm 1 1 1 1", "a 2", "end comm", "start comm a", "start group g 3", "end group g",
          "start group h 3"},
         {},
         "GroupIdx index outOfBound, load error, [1 >= 1]\n"},
        {{"start comm 1 1 1 1", "a 2", "end comm", "start comm a", "start group g"},
         {},
         "Extract group flag error, [start group g]\n"},
        {{"start comm 1 1 1 1", "a 2", "end comm", "start comm a", "k 1 i 0 1", "j 1 i 0 1"},
         {},
         "Key index outOfBound, load error, [1 >= 1]\nCommInfo: CommName:[a], KeyName: [k]"},
        {{"start comm 1 1 1 1", "a 2", "end comm", "start comm a", "start group g 3", "k 1 i 0 1",
          "j 1 i 0 1"},
         {},
         "SubKey index outOfBound, load error, [1 >= 1]\nCommName:[a], GroupName: [g]"},
        {{"start comm 1 2 1 1", "a 2", "end comm", "start comm a", "k x"},
         {},
         "Extract entry flag error, [k x]\n"},
        {{"start comm 1 2 1 1", "a 2", "end comm", "start comm a", "k 1"},
         {},
         "Extract entry type error, [k 1]\n"},
        {{"start comm 1 2 1 1", "a 2", "end comm", "start comm a", "k 1 c 0"},
         {},
         "Extract entry char max error, [k 1 c 0]\n"},
        {{"start comm 1 2 1 1", "a 2", "end comm", "start comm a", "k 1 l"},
         {},
         "Extract entry long min error, [k 1 l]\n"},
        {{"start comm 1 2 1 1", "a 2", "end comm", "start comm a", "k 1 b no"},
         {},
         "Extract entry bool value1(true) error, [k 1 b no]\n"},
        {{"start comm 1 2 1 1", "a 2", "end comm", "start comm a", "k 1 e"},
         {},
         "Extract entry enum max error, [k 1 e]\n"},
        {{"start comm 1 2 1 1", "a 2", "end comm", "start comm a", "k 1 e 3 x y"},
         {},
         "Extract entry enum value[2] error, [k 1 e 3 x y]\n"},
        {{"start comm 1", "a 2", "end comm"},
         {"header", "start serverErrorMessage 1", "1 1 a", "2 1 b"},
         "Server error index outOfBound, load error, [1 >= 1]\n"},
        {{"start comm 1", "a 2", "end comm"},
         {"header", "start propertyErrorMessage 2", "zz k 1 1 t"},
         "Get error comm error, [0][zz]\n"},
        {{"start comm 1", "a 2", "end comm"},
         {"header", "start serverErrorMessage", "5"},
         "Extract error level error, [5]\n"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case keeps a message from an earlier case from satisfying this
        // one. The text is searched for as a part of the log, so other lines may surround it.
        testenv::LogCapture log;
        Loaded l(c.schema, c.messages);
        EXPECT_EQ(l.result, -1) << c.message;
        EXPECT_TRUE(log.contains(c.message)) << c.message << " in:\n" << log.text();
    }
    CommConfig config;
    testenv::LogCapture log;
    // The schema is required: a null one fails the load, whereas null messages alone are accepted
    // everywhere Loaded is used without them.
    EXPECT_EQ(config.LoadFromMemory(nullptr, nullptr, 256, 512), -1);
    EXPECT_TRUE(log.contains("Comm Config open failed"));
}

// The file form reads the same grammar; Clear empties everything.
TEST(CommConfigTest, LoadFromFileAndClear) {
    const std::string dir = testenv::makeTempDir("commconfig");
    const std::string path = dir + "/schema";
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    // Comment line and CRLF endings are part of the check: neither may upset the section names or
    // the bound of 5 read at the end of its line.
    std::fputs(
        "// comment\r\nstart comm 1 2 0 0\r\nfile 2\r\nend comm\r\nstart comm file\r\n"
        "k 3 i 0 5\r\nend comm\r\n",
        file);
    std::fclose(file);
    CommConfig config;
    // A message file that cannot be opened does not fail the load, while the missing schema file
    // at the end of this test does.
    ASSERT_EQ(config.LoadFromFile(path.c_str(), "/nonexistent/messages"), 0);
    EXPECT_EQ(config.GetEntryByName("k", "file")->iMax, 5);
    config.Clear();
    EXPECT_EQ(config.GetCommCount(), 0);
    EXPECT_EQ(config.pComms, nullptr);
    EXPECT_EQ(config.LoadFromFile((dir + "/missing").c_str(), nullptr), -1);
}
