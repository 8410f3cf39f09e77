// The day queries and event-type filters of the playback search context, on sections filled
// the way the replies fill them.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "playback_fakes.h"

namespace {

using playbacktest::midnight;
using playbacktest::PlaybackCore;

// 32 words with the given type numbers set as bits (type t: word (t-1)/32, bit (t-1)%32).
std::vector<int32_t> bits(std::initializer_list<int> types) {
    std::vector<int32_t> words(ZORVA_EVENT_TYPE_WORDS, 0);
    for (int t : types) {
        words[static_cast<size_t>((t - 1) / 32)] |= static_cast<int32_t>(1u << ((t - 1) % 32));
    }
    return words;
}

class DayQueryTest : public testing::Test {
protected:
    // Appends a recording of [start, end) with the type words to the channel's day section.
    void addEvent(const ZorvaPlaybackID& id, int64_t start, int64_t end,
                  const std::vector<int32_t>& types) {
        ZorvaPlaybackDataList* days = core_.playback->GetDayResults();
        days->Lock();
        ZorvaPlaybackSection* section = days->FindOrAddSection(id, day_, ZORVA_PLAYBACK_BY_DAY);
        auto* event = new ZorvaPlaybackEventInfo();
        event->startTime = start;
        event->endTime = end;
        event->SetTypes(types.data());
        section->AddInfo(event);
        days->Unlock();
    }
    std::vector<int64_t> starts(const ZorvaPlaybackID& id) {
        KXArrayList<ZorvaPlaybackEventInfo> events;
        core_.playback->GetDayEvents(&events, id, day_);
        std::vector<int64_t> out;
        for (int32_t i = 0; i < events.GetCount(); ++i) {
            out.push_back(events.Get(i)->startTime);
        }
        return out;
    }

    PlaybackCore core_;
    int64_t day_ = midnight(2024, 2, 3);
    ZorvaPlaybackID a_{"A"};
};

// With a filter {2} on events {1}, {2} and none, the second and third pass; the first and last
// record times follow the filter; clearing it brings the first back.
TEST_F(DayQueryTest, FilterSelectsEvents) {
    addEvent(a_, 100, 200, bits({1}));
    addEvent(a_, 300, 400, bits({2}));
    addEvent(a_, 500, 600, bits({}));
    addEvent(a_, 700, 800, bits({1}));
    EXPECT_TRUE(core_.playback->SetDayEventFilter(bits({2}).data(), a_, day_));
    EXPECT_EQ((std::vector<int64_t>{300, 500}), starts(a_));
    EXPECT_EQ(300, core_.playback->GetDayFirstRecordTime(a_, day_));
    EXPECT_EQ(600, core_.playback->GetDayLastRecordTime(a_, day_));
    std::vector<int32_t> filter(32, 0);
    EXPECT_EQ(32, core_.playback->GetDayEventFilter(a_, day_, filter.data(), 0));
    EXPECT_EQ(bits({2}), filter);

    core_.playback->ClearDayEventFilter(a_, day_);
    EXPECT_EQ((std::vector<int64_t>{100, 300, 500, 700}), starts(a_));
    EXPECT_EQ(800, core_.playback->GetDayLastRecordTime(a_, day_));

    // Excluding type 1: the filter becomes {2}.
    EXPECT_TRUE(core_.playback->ExcludeDayEventTypes(bits({1}).data(), a_, day_));
    EXPECT_EQ((std::vector<int64_t>{300, 500}), starts(a_));
    KXArrayList<ZorvaPlaybackEventInfo> all;
    core_.playback->CollectDayEventsUnfiltered(&all, a_, day_);
    EXPECT_EQ(4, all.GetCount());
}

// Without a filter every event whose types all lie in word 0 passes, while an event with a
// type only in word 1 fails once another event of the day has a type in word 0.
TEST_F(DayQueryTest, UnionSetRejectsOtherWords) {
    addEvent(a_, 100, 200, bits({1, 3}));
    addEvent(a_, 300, 400, bits({40}));
    addEvent(a_, 500, 600, bits({32}));
    EXPECT_EQ((std::vector<int64_t>{100, 500}), starts(a_));
    EXPECT_EQ(100, core_.playback->GetDayFirstRecordTime(a_, day_));
    EXPECT_EQ(600, core_.playback->GetDayLastRecordTime(a_, day_));
    // Alone, the word-1 event passes its own union.
    const ZorvaPlaybackID b("B");
    addEvent(b, 300, 400, bits({40}));
    EXPECT_EQ((std::vector<int64_t>{300}), starts(b));
}

// A day never searched gives an empty list and state 0, and leaves an empty section behind;
// a null list copies nothing.
TEST_F(DayQueryTest, UnsearchedDayAddsAnEmptySection) {
    ZorvaPlaybackDataList* days = core_.playback->GetDayResults();
    const int32_t before = days->GetCount();
    KXArrayList<ZorvaPlaybackEventInfo> events;
    EXPECT_EQ(0, core_.playback->GetDayEvents(&events, ZorvaPlaybackID("new"), day_));
    EXPECT_EQ(0, events.GetCount());
    EXPECT_EQ(before + 1, days->GetCount());
    EXPECT_EQ(0, core_.playback->GetDayEvents(nullptr, a_, day_));
    EXPECT_EQ(0, core_.playback->GetDayFirstRecordTime(ZorvaPlaybackID("new"), day_));
    EXPECT_EQ(before + 1, days->GetCount());

    KXArrayList<ZorvaPlaybackID> ids;
    ids.Add(new ZorvaPlaybackID("x"));
    ids.Add(new ZorvaPlaybackID("A"));
    EXPECT_TRUE(days->NoResultsForIds(&ids, day_, ZORVA_PLAYBACK_BY_DAY));
    addEvent(a_, 1, 2, bits({}));
    EXPECT_FALSE(days->NoResultsForIds(&ids, day_, ZORVA_PLAYBACK_BY_DAY));
    EXPECT_FALSE(days->NoResultsForId(a_, day_ + 3600, ZORVA_PLAYBACK_BY_DAY));
    EXPECT_TRUE(days->NoResultsForId(a_, day_ + 86400, ZORVA_PLAYBACK_BY_DAY));
    EXPECT_TRUE(days->NoResultsForIds(nullptr, day_, ZORVA_PLAYBACK_BY_DAY));
    core_.playback->ClearDayResults();
    EXPECT_EQ(0, days->GetCount());
    EXPECT_EQ(0, days->capacity);
}

// Coverage of one type set by another.
TEST(PlaybackTypeSets, MaskCovers) {
    struct Row {
        std::vector<int32_t> a;
        std::vector<int32_t> b;
        bool covers;
    };
    const Row rows[] = {{bits({1, 2}), bits({2}), true},
                        {bits({2}), bits({1, 2}), false},
                        {bits({1, 40}), bits({1, 40}), true},
                        {bits({1}), bits({}), false},
                        {bits({1, 33}), bits({1}), false}};
    for (const Row& row : rows) {
        EXPECT_EQ(row.covers, ZorvaPlaybackContext::MaskCovers(row.a.data(), row.b.data()));
    }
}

// The bit set as a list of type numbers, and the count with and without keep.
TEST(PlaybackTypeSets, ToTypeList) {
    std::vector<int32_t> words = bits({1, 34});
    EXPECT_EQ(2, ZorvaPlaybackContext::ToTypeList(words.data(), 0));
    EXPECT_EQ(1, words[0]);
    EXPECT_EQ(34, words[1]);
    EXPECT_EQ(0, words[2]);
    words = bits({1, 34});  // words 0 and 1 non-zero
    EXPECT_EQ(3, ZorvaPlaybackContext::ToTypeList(words.data(), 1));
    EXPECT_EQ(bits({1, 34}), words);
    words = bits({});
    EXPECT_EQ(0, ZorvaPlaybackContext::ToTypeList(words.data(), 1));
    EXPECT_EQ(0, ZorvaPlaybackContext::ToTypeList(words.data(), 0));
}

// Whether the type list is kept as bits: a private login and flag 0 keep it; otherwise a
// storage other than the device keeps it.
TEST_F(DayQueryTest, TypeMaskKeepRule) {
    struct Row {
        bool privateLogin;
        const char* storage;
        uint8_t flag;
        int count;
    };
    const Row rows[] = {{true, "A", 0, 3},
                        {true, "A", 1, 2},
                        {false, "A", 0, 2},
                        {false, "S", 0, 3},
                        {false, "", 1, 3}};
    for (const Row& row : rows) {
        core_.account()->SetPrivateLogin(row.privateLogin ? 1 : 0, "me");
        ZorvaPlaybackID id("A", row.storage);
        id.flag = row.flag;
        addEvent(id, 1, 2, bits({1, 34}));
        std::vector<int32_t> out(32, 0);
        EXPECT_EQ(row.count, core_.playback->GetDayEventTypeMask(id, day_, out.data(), 1))
            << row.privateLogin << " " << row.storage << " " << int(row.flag);
        EXPECT_EQ(32, core_.playback->GetDayEventTypeMask(id, day_, out.data(), 0));
        EXPECT_EQ(bits({1, 34}), out);
        // The mask ignores the filter, the filter query does not.
        core_.playback->SetDayEventFilter(bits({34}).data(), id, day_);
        core_.playback->GetDayEventTypeMask(id, day_, out.data(), 0);
        EXPECT_EQ(bits({1, 34}), out);
        core_.playback->GetDayEventFilter(id, day_, out.data(), 0);
        EXPECT_EQ(bits({34}), out);
        core_.playback->ClearDayResults();
    }
}

// The playback id: copies, comparisons and the server form's 64 + 128 split.
TEST(PlaybackId, CopiesAndServerForm) {
    const std::string longId(70, 'v');
    ZorvaPlaybackID id(longId.c_str(), "store");
    EXPECT_EQ(64u, std::string(id.videoDevId).size());
    id.flag = 1;
    ZorvaPlaybackID copy;
    ZorvaPlaybackID::Copy(&copy, &id);
    EXPECT_EQ(1, copy.flag);
    EXPECT_TRUE(copy == id);
    const char(*form)[64] = copy.ToServerForm();
    EXPECT_EQ(std::string(63, 'v'), std::string(form[0]));
    EXPECT_STREQ("store", form[1]);
    EXPECT_EQ(form[1], copy.reserved + 64);
    ZorvaPlaybackID::Copy(&copy, &id);
    EXPECT_EQ(0, copy.reserved[0]);
    EXPECT_TRUE(ZorvaPlaybackID("a", "x") < ZorvaPlaybackID("b", "a"));
    EXPECT_FALSE(ZorvaPlaybackID("a", "x") < ZorvaPlaybackID("a", "y"));
    EXPECT_TRUE(ZorvaPlaybackID("a", "x") != ZorvaPlaybackID("a", "y"));
    copy.Clear();
    EXPECT_STREQ("", copy.videoDevId);
    EXPECT_EQ(0, copy.flag);
    ZorvaPlaybackID nulls(nullptr, nullptr);
    EXPECT_STREQ("", nulls.storageDevId);
}

}  // namespace
