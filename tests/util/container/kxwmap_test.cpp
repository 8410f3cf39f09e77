#include "util/container/kxwmap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int32_t kKeySize = 12;

// Black height below a node, or -1 when a red node has a red child or the heights differ.
int blackHeight(const KXWRbNode* node) {
    if (node == nullptr) {
        return 1;
    }
    if (KXWRbIsRed(node) && (KXWRbIsRed(node->left) || KXWRbIsRed(node->right))) {
        return -1;
    }
    const int left = blackHeight(node->left);
    const int right = blackHeight(node->right);
    if (left < 0 || left != right) {
        return -1;
    }
    return left + (KXWRbIsBlack(node) ? 1 : 0);
}

// The in-order walk of the tree under the map: the links are a node's first member.
KXWMapNode* nextOf(KXWMapNode* node) {
    return reinterpret_cast<KXWMapNode*>(KXWRbNext(&node->links));
}

std::string keyOf(KXWMapNode* node) {
    return static_cast<const char*>(KXWMapNodeKey(node));
}

class KxwMapTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(KXWMapInit(kKeySize, KXWMapCompareText, &map_), 0); }
    void TearDown() override {
        while (KXWMapNode* node = KXWMapFirst(&map_)) {
            KXWMapNodeFree(KXWMapRemove(KXWMapNodeKey(node), &map_));
        }
        for (KXWMapNode* block : blocks_) {
            KXWMapNodeFree(block);
        }
    }
    KXWMapNode* make(const std::string& key, int value) {
        KXWMapNode* node = KXWMapNodeNew(sizeof(int), &map_);
        std::snprintf(static_cast<char*>(KXWMapNodeKey(node)), kKeySize, "%s", key.c_str());
        std::memcpy(KXWMapNodeValue(node, &map_), &value, sizeof(value));
        return node;
    }
    int valueOf(KXWMapNode* node) {
        int value = 0;
        std::memcpy(&value, KXWMapNodeValue(node, &map_), sizeof(value));
        return value;
    }
    KXWMap map_{};
    std::vector<KXWMapNode*> blocks_;
};

// The text comparison orders by unsigned bytes and stops at the terminator or the key size.
TEST(KxwMapCompareTest, TextComparison) {
    struct Case {
        const char* a;
        const char* b;
        int32_t size;
        int expected;
    };
    const Case cases[] = {
        {"abc", "abd", 8, -1},    {"abd", "abc", 8, 1},   {"abc", "abc", 8, 0},
        {"ab", "abc", 8, -1},     {"abcX", "abcY", 3, 0}, {"\xC3\xA9", "z", 8, 1},
        {"a\0zz", "a\0yy", 4, 0},  // bytes after the terminator do not count
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KXWMapCompareText(c.a, c.b, c.size), c.expected) << c.a << " vs " << c.b;
    }
}

// A random mix of inserts (duplicates refused) and removals keeps the same keys, in the same
// order, as a reference map, and the tree stays balanced.
TEST_F(KxwMapTest, AgreesWithReferenceUnderInsertAndRemove) {
    std::mt19937 random(7);
    std::map<std::string, int> reference;
    for (int step = 0; step < 4000; ++step) {
        char key[kKeySize];
        std::snprintf(key, sizeof(key), "k%05u", static_cast<unsigned>(random() % 1500));
        if (random() % 3 != 0) {
            KXWMapNode* node = make(key, step);
            const bool fresh = reference.emplace(key, step).second;
            ASSERT_EQ(KXWMapInsert(node, &map_), fresh ? 0 : -1) << key;
            if (!fresh) {
                KXWMapNodeFree(node);
            }
        } else {
            KXWMapNode* removed = KXWMapRemove(key, &map_);
            ASSERT_EQ(removed != nullptr, reference.erase(key) == 1) << key;
            KXWMapNodeFree(removed);
        }
    }
    ASSERT_GT(blackHeight(map_.root), 0);
    ASSERT_FALSE(KXWRbIsRed(map_.root));
    auto expected = reference.begin();
    for (KXWMapNode* node = KXWMapFirst(&map_); node != nullptr; node = nextOf(node)) {
        ASSERT_NE(expected, reference.end());
        EXPECT_EQ(keyOf(node), expected->first);
        EXPECT_EQ(valueOf(node), expected->second);
        ++expected;
    }
    EXPECT_EQ(expected, reference.end());
    EXPECT_EQ(keyOf(KXWMapLast(&map_)), reference.rbegin()->first);
    EXPECT_EQ(KXWRbPrev(&KXWMapFirst(&map_)->links), nullptr);
    EXPECT_EQ(KXWMapFind("absent", &map_), nullptr);
    EXPECT_EQ(KXWMapRemove("absent", &map_), nullptr);
}

// A replacement with the same key takes the old node's place; one with another key is refused
// and would otherwise hide entries from lookups.
TEST_F(KxwMapTest, ReplaceKeepsOrderAndRefusesAnotherKey) {
    for (const char* key : {"b", "a", "c", "d"}) {
        ASSERT_EQ(KXWMapInsert(make(key, 1), &map_), 0);
    }
    KXWMapNode* old = KXWMapFind("c", &map_);
    KXWMapNode* replacement = make("c", 2);
    ASSERT_EQ(KXWMapReplace(old, replacement, &map_), 0);
    KXWMapNodeFree(old);
    EXPECT_EQ(KXWMapFind("c", &map_), replacement);
    EXPECT_EQ(valueOf(KXWMapFind("c", &map_)), 2);

    KXWMapNode* wrong = make("zz", 3);
    EXPECT_EQ(KXWMapReplace(KXWMapFind("a", &map_), wrong, &map_), -1);
    KXWMapNodeFree(wrong);
    std::string walk;
    for (KXWMapNode* node = KXWMapFirst(&map_); node != nullptr; node = nextOf(node)) {
        walk += keyOf(node);
    }
    EXPECT_EQ(walk, "abcd");
    EXPECT_EQ(blackHeight(map_.root) > 0, true);
}

// Nodes carved in one block are aligned, do not overlap, and serve as map nodes; indexes outside
// the block give null.
TEST_F(KxwMapTest, BlockAllocatorCarvesSeparateAlignedNodes) {
    constexpr int32_t kCount = 50;
    constexpr int32_t kValueSize = 13;
    KXWMapNode* first = KXWMapNodeNewBlock(kCount, kValueSize, &map_);
    ASSERT_NE(first, nullptr);
    blocks_.push_back(first);
    const int32_t stride = KXWMapNodeStride(kValueSize, &map_);
    EXPECT_EQ(stride % 8, 0);
    EXPECT_GE(stride, static_cast<int32_t>(sizeof(KXWMapNode)) + kKeySize + kValueSize);
    for (int32_t i = 0; i < kCount; ++i) {
        KXWMapNode* node = KXWMapNodeAt(first, i, &map_);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(node) % 8, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(KXWMapNodeValue(node, &map_)) % 8, 0u);
        std::snprintf(static_cast<char*>(KXWMapNodeKey(node)), kKeySize, "n%03d", kCount - i);
        std::memset(KXWMapNodeValue(node, &map_), i, kValueSize);
        ASSERT_EQ(KXWMapInsert(node, &map_), 0);
    }
    EXPECT_EQ(KXWMapNodeAt(first, kCount, &map_), nullptr);
    EXPECT_EQ(KXWMapNodeAt(first, -1, &map_), nullptr);
    // Every value kept its own bytes: neighbours did not overwrite each other.
    for (int32_t i = 0; i < kCount; ++i) {
        const auto* value =
            static_cast<const uint8_t*>(KXWMapNodeValue(KXWMapNodeAt(first, i, &map_), &map_));
        for (int32_t b = 0; b < kValueSize; ++b) {
            ASSERT_EQ(value[b], i);
        }
    }
    EXPECT_EQ(keyOf(KXWMapFirst(&map_)), "n001");
    // The block's nodes leave the map before the block is freed (TearDown frees the block).
    for (int32_t i = 0; i < kCount; ++i) {
        ASSERT_NE(KXWMapRemove(KXWMapNodeKey(KXWMapNodeAt(first, i, &map_)), &map_), nullptr);
    }
    EXPECT_EQ(map_.root, nullptr);
}

// Bad arguments are refused instead of building a map that cannot hold keys.
TEST(KxwMapArgumentsTest, RefusesBadSetUp) {
    KXWMap map{};
    EXPECT_EQ(KXWMapInit(0, KXWMapCompareText, &map), -1);
    EXPECT_EQ(KXWMapInit(4, nullptr, &map), -1);
    ASSERT_EQ(KXWMapInit(4, KXWMapCompareText, &map), 0);
    EXPECT_EQ(KXWMapNodeNew(-1, &map), nullptr);
    EXPECT_EQ(KXWMapNodeNewBlock(0, 4, &map), nullptr);
    EXPECT_EQ(KXWMapNodeNewBlock(INT32_MAX, 64, &map), nullptr);
    EXPECT_EQ(KXWMapInsert(nullptr, &map), -1);
    EXPECT_EQ(KXWMapFirst(&map), nullptr);
    EXPECT_EQ(KXWMapLast(&map), nullptr);
}

}  // namespace
