#include "util/container/kxlrucache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Device {
    Device(std::string id, std::vector<std::string>* dead) : id(std::move(id)), dead(dead) {}
    ~Device() { dead->push_back(id); }
    std::string id;
    std::vector<std::string>* dead;
};

using Cache = KXLRUCache<std::string, Device>;

std::vector<std::string> walk(Cache& cache) {
    std::vector<std::string> ids;
    Cache::Iterator it;
    cache.GetIterator(&it);
    while (it.HasNext()) {
        ids.push_back(it.Next()->id);
    }
    return ids;
}

struct LruFixture : testing::Test {
    Device* make(const std::string& id) { return new Device(id, &dead); }
    std::vector<std::string> dead;
};

TEST_F(LruFixture, EvictsAndDeletesTheLeastRecentEntry) {
    // Capacity 2: putting a, b, c evicts a; touching b and putting d then evicts c.
    Cache cache(2);
    EXPECT_EQ(cache.Put("a", make("a")), 0);
    EXPECT_EQ(cache.Put("b", make("b")), 0);
    EXPECT_EQ(cache.Put("c", make("c")), 0);
    EXPECT_EQ(dead, std::vector<std::string>{"a"});
    EXPECT_EQ(cache.Get("a", false), nullptr);
    ASSERT_NE(cache.Get("b", true), nullptr);
    EXPECT_EQ(cache.Put("d", make("d")), 0);
    EXPECT_EQ(dead, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(walk(cache), (std::vector<std::string>{"d", "b"}));
    EXPECT_EQ(cache.map.size(), 2u);
}

TEST_F(LruFixture, GetWithoutTouchKeepsTheOrder) {
    // Only a touching Get moves the entry to the front.
    Cache cache(3);
    cache.Put("a", make("a"));
    cache.Put("b", make("b"));
    cache.Put("c", make("c"));
    EXPECT_EQ(cache.Get("a", false)->id, "a");
    EXPECT_EQ(walk(cache), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(cache.Get("a", true)->id, "a");
    EXPECT_EQ(walk(cache), (std::vector<std::string>{"a", "c", "b"}));
    cache.MoveToFront(nullptr);
    cache.MoveToFront(cache.head);
    EXPECT_EQ(walk(cache), (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_EQ(cache.tail->key, "b");
}

TEST_F(LruFixture, PutOnAPresentKeyReplacesAndDeletesTheOldValue) {
    // A present key keeps its place; the replaced value is deleted; the same value is kept.
    Cache cache(3);
    cache.Put("a", make("a1"));
    cache.Put("b", make("b"));
    EXPECT_EQ(cache.Put("a", make("a2")), 0);
    EXPECT_EQ(dead, std::vector<std::string>{"a1"});
    EXPECT_EQ(cache.Get("a", false)->id, "a2");
    EXPECT_EQ(walk(cache), (std::vector<std::string>{"b", "a2"}));
    EXPECT_EQ(cache.Put("a", cache.Get("a", false)), 0);
    EXPECT_EQ(dead.size(), 1u);
    EXPECT_EQ(cache.Put("z", nullptr), -1);
}

TEST_F(LruFixture, IteratorRemoveDeletesAndContinues) {
    // Removing the start, a middle and the last entry keeps the walk and the links right.
    Cache cache(5);
    for (const char* id : {"e", "d", "c", "b", "a"}) {
        cache.Put(id, make(id));
    }
    Cache::Iterator it;
    cache.GetIterator(&it);
    std::vector<std::string> seen;
    while (it.HasNext()) {
        Device* d = it.Next();
        seen.push_back(d->id);
        if (d->id == "a" || d->id == "c" || d->id == "e") {
            it.Remove();
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(dead, (std::vector<std::string>{"a", "c", "e"}));
    EXPECT_EQ(walk(cache), (std::vector<std::string>{"b", "d"}));
    EXPECT_EQ(cache.head->key, "b");
    EXPECT_EQ(cache.tail->key, "d");
    EXPECT_EQ(cache.Get("c", false), nullptr);
    it.Reset();
    EXPECT_EQ(it.Next()->id, "b");  // the start moved on when its entry was removed
}

TEST_F(LruFixture, DestructorDeletesEveryValue) {
    // Deleting the cache deletes the values it holds.
    {
        Cache cache(4);
        cache.Put("a", make("a"));
        cache.Put("b", make("b"));
    }
    EXPECT_EQ(dead.size(), 2u);
}

}  // namespace
