#include "util/container/kxarraylist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An item that counts its destructions.
struct Item {
    Item(char n, int* deaths) : name(n), deaths(deaths) {}
    virtual ~Item() { ++*deaths; }
    char name;
    int* deaths;
};

// A derived item, deleted by the list through the base's virtual destructor.
struct BigItem : Item {
    BigItem(char n, int* deaths, int* bigDeaths) : Item(n, deaths), bigDeaths(bigDeaths) {}
    ~BigItem() override { ++*bigDeaths; }
    int* bigDeaths;
};

std::string names(const KXArrayList<Item>& list) {
    std::string s;
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        s += list.Get(i)->name;
    }
    return s;
}

struct ListFixture : testing::Test {
    // Appends items named by the letters of `text`.
    void fill(const std::string& text) {
        for (char c : text) {
            ASSERT_EQ(list.Add(new Item(c, &deaths)), 0);
        }
    }
    int deaths = 0;
    KXArrayList<Item> list;
};

TEST_F(ListFixture, InsertPlacesTheItemAndKeepsTheOthersInOrder) {
    // Inserts at the front, in the middle, at the end, past the end and at a negative index.
    struct Case {
        int32_t index;
        const char* expected;
    };
    const Case cases[] = {{0, "XABC"}, {1, "AXBC"}, {2, "ABXC"},
                          {3, "ABCX"}, {7, "ABCX"}, {-1, "ABCX"}};
    for (const Case& c : cases) {
        KXArrayList<Item> l;
        for (char n : std::string("ABC")) {
            l.Add(new Item(n, &deaths));
        }
        EXPECT_EQ(l.Insert(c.index, new Item('X', &deaths)), 0);
        EXPECT_EQ(names(l), c.expected) << "index " << c.index;
    }
}

TEST_F(ListFixture, SamePointerTwiceIsKeptOnceAndNullIsRefused) {
    // A second insert of one pointer returns 0 without adding it; a null item is refused.
    Item* a = new Item('A', &deaths);
    EXPECT_EQ(list.Insert(0, a), 0);
    EXPECT_EQ(list.Insert(0, a), 0);
    EXPECT_EQ(list.Add(a), 0);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.Insert(0, nullptr), -1);
    EXPECT_EQ(list.Count(), 1);
}

TEST_F(ListFixture, CapacityGrowsByDoubling) {
    // Without Init the capacity runs 1, 2, 4, 4, 8 over five inserts.
    EXPECT_EQ(list.IsReady(), 0);
    EXPECT_EQ(list.IsValid(), 0);
    const int32_t expected[] = {1, 2, 4, 4, 8};
    for (int32_t want : expected) {
        list.Add(new Item('x', &deaths));
        EXPECT_EQ(list.capacity, want);
    }
    EXPECT_EQ(list.IsReady(), 1);
    EXPECT_EQ(list.IsFull(), 0);
    fill("abc");
    EXPECT_EQ(list.IsFull(), 1);
    EXPECT_EQ(list.count, 8);
}

TEST_F(ListFixture, InitSetsTheStartingCapacityAndDeletesOldItems) {
    // Init refuses a capacity below 1, else deletes the items and starts empty.
    EXPECT_EQ(list.Init(0), -1);
    EXPECT_EQ(list.Init(-3), -1);
    fill("AB");
    EXPECT_EQ(list.Init(3), 0);
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.capacity, 3);
    fill("ABCD");
    EXPECT_EQ(list.capacity, 6);
}

TEST_F(ListFixture, RemoveAtDeletesTheItemAndKeepsTheOrder) {
    // Removing index 0 of [A, B, C] deletes A and leaves [B, C]; bad indexes fail.
    fill("ABC");
    EXPECT_EQ(list.RemoveAt(0), 0);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(names(list), "BC");
    EXPECT_EQ(list.RemoveAt(2), -1);
    EXPECT_EQ(list.RemoveAt(-1), -1);
    EXPECT_EQ(list.RemoveAt(1), 0);
    EXPECT_EQ(names(list), "B");
    EXPECT_EQ(deaths, 2);
}

TEST_F(ListFixture, RemoveIndicesDeletesListedItemsBelowTheCount) {
    // Listed indexes below the count are deleted once each; others are ignored; order stays.
    fill("ABCDEF");
    const int32_t doomed[] = {4, 1, 9, -2, 1, 5};
    EXPECT_EQ(list.RemoveIndices(doomed, 6), 0);
    EXPECT_EQ(names(list), "ACD");
    EXPECT_EQ(deaths, 3);
    EXPECT_EQ(list.RemoveIndices(doomed, -1), -1);
    EXPECT_EQ(list.RemoveIndices(nullptr, 2), -1);
    EXPECT_EQ(list.RemoveIndices(nullptr, 0), 0);
    EXPECT_EQ(names(list), "ACD");
}

TEST_F(ListFixture, GetIndexOfAndSwapCheckTheirIndexes) {
    // Get and Swap take indexes as unsigned below the count; IndexOf finds the pointer.
    fill("ABC");
    EXPECT_EQ(list.Get(1)->name, 'B');
    EXPECT_EQ(list.GetAt(2)->name, 'C');
    EXPECT_EQ(list.Get(3), nullptr);
    EXPECT_EQ(list.Get(-1), nullptr);
    EXPECT_EQ(list.IndexOf(list.Get(2)), 2);
    Item other('Z', &deaths);
    EXPECT_EQ(list.IndexOf(&other), -1);
    EXPECT_EQ(list.Swap(0, 2), 0);
    EXPECT_EQ(names(list), "CBA");
    EXPECT_EQ(list.Swap(0, 3), -1);
    EXPECT_EQ(list.Swap(-1, 0), -1);
}

TEST_F(ListFixture, ReserveOnlyGrows) {
    // Reserve refuses a smaller capacity, accepts the same one and keeps the items.
    fill("ABC");
    EXPECT_EQ(list.Reserve(2), -1);
    EXPECT_EQ(list.Reserve(4), 0);
    EXPECT_EQ(list.Reserve(16), 0);
    EXPECT_EQ(list.capacity, 16);
    EXPECT_EQ(names(list), "ABC");
}

TEST_F(ListFixture, ClearFreeAndDestructorDeleteTheItems) {
    // Clear keeps the array, Free(true) deletes and frees, Free(false) hands the items over.
    fill("AB");
    list.Clear();
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.capacity, 2);
    fill("CD");
    EXPECT_EQ(list.Free(true), 0);
    EXPECT_EQ(deaths, 4);
    EXPECT_EQ(list.capacity, 0);
    Item* kept = new Item('K', &deaths);
    list.Add(kept);
    EXPECT_EQ(list.Free(false), 0);
    EXPECT_EQ(deaths, 4);
    delete kept;
    int bigDeaths = 0;
    {
        KXArrayList<Item> scoped;
        scoped.Add(new BigItem('B', &deaths, &bigDeaths));
        scoped.Add(new Item('S', &deaths));
    }
    EXPECT_EQ(bigDeaths, 1);
    EXPECT_EQ(deaths, 7);
}

TEST_F(ListFixture, IteratorRemovesTheLastReturnedItem) {
    // The iterator walks in order; Remove deletes the last returned item and the walk goes on.
    fill("ABCD");
    KXArrayListIterator<Item> it;
    list.GetIterator(&it);
    std::string seen;
    while (it.HasNext()) {
        Item* item = it.Next();
        seen += item->name;
        if (item->name == 'B' || item->name == 'C') {
            it.Remove();
            it.Remove();  // nothing returned since the last removal
        }
    }
    EXPECT_EQ(seen, "ABCD");
    EXPECT_EQ(it.Next(), nullptr);
    EXPECT_EQ(names(list), "AD");
    EXPECT_EQ(deaths, 2);
    it.Reset();
    EXPECT_EQ(it.Next()->name, 'A');
    KXIterator<Item> base;
    EXPECT_FALSE(base.HasNext());
    EXPECT_EQ(base.Next(), nullptr);
}

}  // namespace
