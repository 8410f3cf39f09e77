#include "util/container/kxwrbtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <random>
#include <set>
#include <vector>

namespace {

struct Entry {
    KXWRbNode node;
    int key;
};

Entry* entryOf(KXWRbNode* node) {
    return reinterpret_cast<Entry*>(reinterpret_cast<char*>(node) - offsetof(Entry, node));
}

void insert(Entry* e, KXWRbNode** root) {
    KXWRbNode** link = root;
    KXWRbNode* parent = nullptr;
    while (*link != nullptr) {
        parent = *link;
        link = e->key < entryOf(parent)->key ? &parent->left : &parent->right;
    }
    KXWRbLinkNode(&e->node, parent, link);
    KXWRbInsertColor(&e->node, root);
}

// Checks the links and the colour rules below `node`; returns the black height, or -1.
int checkSubtree(const KXWRbNode* node, const KXWRbNode* parent) {
    if (node == nullptr) {
        return 1;
    }
    if (KXWRbParent(node) != parent) {
        return -1;
    }
    if (KXWRbIsRed(node) && (KXWRbIsRed(node->left) || KXWRbIsRed(node->right))) {
        return -1;
    }
    const int left = checkSubtree(node->left, node);
    const int right = checkSubtree(node->right, node);
    if (left < 0 || right < 0 || left != right) {
        return -1;
    }
    return left + (KXWRbIsBlack(node) ? 1 : 0);
}

// The keys of an in-order walk with KXWRbFirst/KXWRbNext.
std::vector<int> inOrder(const KXWRbNode* root) {
    std::vector<int> keys;
    for (KXWRbNode* n = KXWRbFirst(root); n != nullptr; n = KXWRbNext(n)) {
        keys.push_back(entryOf(n)->key);
    }
    return keys;
}

void expectValid(const KXWRbNode* root) {
    EXPECT_TRUE(KXWRbIsBlack(root));
    EXPECT_GT(checkSubtree(root, nullptr), 0);
}

TEST(KxwRbTreeTest, InOrderInsertsStayBalancedAndSorted) {
    // Inserting 1..1000 in order walks back as 1..1000, forwards and backwards, with equal black
    // heights on every path.
    std::vector<Entry> entries(1000);
    KXWRbNode* root = nullptr;
    for (int i = 0; i < 1000; ++i) {
        entries[i].key = i + 1;
        insert(&entries[i], &root);
    }
    expectValid(root);
    std::vector<int> expected(1000);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(inOrder(root), expected);
    std::vector<int> backwards;
    for (KXWRbNode* n = KXWRbLast(root); n != nullptr; n = KXWRbPrev(n)) {
        backwards.push_back(entryOf(n)->key);
    }
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(backwards, expected);
    EXPECT_EQ(KXWRbFirst(nullptr), nullptr);
    EXPECT_EQ(KXWRbLast(nullptr), nullptr);
}

TEST(KxwRbTreeTest, RandomInsertsAndErasesKeepTheInvariants) {
    // 10^5 random inserts, then erasing a random half (checked along the way), leave a valid
    // tree holding exactly the remaining keys in order.
    constexpr int kCount = 100000;
    std::mt19937 rng(20240611);
    std::vector<Entry> entries(kCount);
    std::vector<int> keys(kCount);
    std::iota(keys.begin(), keys.end(), 0);
    std::shuffle(keys.begin(), keys.end(), rng);
    KXWRbNode* root = nullptr;
    for (int i = 0; i < kCount; ++i) {
        entries[i].key = keys[i] * 3;  // gaps, so that order is not index order
        insert(&entries[i], &root);
        if (i % 25000 == 0) {
            expectValid(root);
        }
    }
    expectValid(root);
    std::vector<int> order(kCount);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    std::set<int> remaining;
    for (const Entry& e : entries) {
        remaining.insert(e.key);
    }
    for (int i = 0; i < kCount / 2; ++i) {
        Entry& e = entries[order[i]];
        KXWRbErase(&e.node, &root);
        remaining.erase(e.key);
        if (i % 10000 == 0) {
            expectValid(root);
        }
    }
    expectValid(root);
    EXPECT_EQ(inOrder(root), std::vector<int>(remaining.begin(), remaining.end()));
    for (int i = kCount / 2; i < kCount; ++i) {
        KXWRbErase(&entries[order[i]].node, &root);
    }
    EXPECT_EQ(root, nullptr);
}

TEST(KxwRbTreeTest, ErasingTheOnlyNodeEmptiesTheTree) {
    // A one-node tree is black at the root and empty after its erase.
    Entry e{{}, 7};
    KXWRbNode* root = nullptr;
    insert(&e, &root);
    EXPECT_EQ(root, &e.node);
    EXPECT_TRUE(KXWRbIsBlack(root));
    KXWRbErase(&e.node, &root);
    EXPECT_EQ(root, nullptr);
}

struct PerfectTree : testing::Test {
    // Inserting 4, 2, 6, 1, 3, 5, 7 builds the full three-level tree rooted at 4.
    void SetUp() override {
        const int keys[] = {4, 2, 6, 1, 3, 5, 7};
        for (int i = 0; i < 7; ++i) {
            entries[i].key = keys[i];
            insert(&entries[i], &root);
        }
    }
    KXWRbNode* at(int key) {
        for (Entry& e : entries) {
            if (e.key == key) {
                return &e.node;
            }
        }
        return nullptr;
    }
    Entry entries[7];
    KXWRbNode* root = nullptr;
};

void record(KXWRbNode* node, void* user) {
    static_cast<std::vector<int>*>(user)->push_back(entryOf(node)->key);
}

TEST_F(PerfectTree, WalkUpVisitsSiblingsAndAncestors) {
    // From a leaf: the leaf, its sibling, its parent, the parent's sibling and the root.
    ASSERT_EQ(entryOf(root)->key, 4);
    std::vector<int> seen;
    KXWRbWalkUp(at(1), record, &seen);
    EXPECT_EQ(seen, (std::vector<int>{1, 3, 2, 6, 4}));
    seen.clear();
    KXWRbWalkUp(at(7), record, &seen);
    EXPECT_EQ(seen, (std::vector<int>{7, 5, 6, 2, 4}));
    seen.clear();
    KXWRbWalkUpFromChild(at(6), record, &seen);
    EXPECT_EQ(seen, (std::vector<int>{5, 7, 6, 2, 4}));
    seen.clear();
    KXWRbWalkUpFromChild(at(3), record, &seen);
    EXPECT_EQ(seen, (std::vector<int>{3, 1, 2, 6, 4}));
    seen.clear();
    KXWRbWalkUp(nullptr, record, &seen);
    KXWRbWalkUpFromChild(nullptr, record, &seen);
    EXPECT_TRUE(seen.empty());
}

TEST_F(PerfectTree, NeighbourFollowsItsCases) {
    // Leaf: its parent; both children: the successor's right child, its parent, or itself.
    EXPECT_EQ(KXWRbNeighbour(at(1)), at(2));
    EXPECT_EQ(KXWRbNeighbour(at(2)), at(3));
    EXPECT_EQ(KXWRbNeighbour(at(4)), at(6));
    KXWRbErase(at(5), &root);  // 6 keeps only its right child 7
    EXPECT_EQ(KXWRbNeighbour(at(6)), at(7));
    KXWRbErase(at(3), &root);  // 2 keeps only its left child 1
    EXPECT_EQ(KXWRbNeighbour(at(2)), at(1));
    expectValid(root);
}

TEST_F(PerfectTree, ReplaceTakesOverLinksAndColour) {
    // A replacement node with the same key takes the old node's place; rotations update the root.
    Entry twin{{}, 2};
    const uintptr_t color = KXWRbColor(at(2));
    KXWRbReplace(at(2), &twin.node, &root);
    EXPECT_EQ(root->left, &twin.node);
    EXPECT_EQ(KXWRbColor(&twin.node), color);
    EXPECT_EQ(KXWRbParent(at(1)), &twin.node);
    expectValid(root);
    EXPECT_EQ(inOrder(root), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    Entry top{{}, 4};
    KXWRbReplace(root, &top.node, &root);
    EXPECT_EQ(root, &top.node);
    expectValid(root);
    KXWRbRotateLeft(root, &root);
    EXPECT_EQ(entryOf(root)->key, 6);
    KXWRbRotateRight(root, &root);
    EXPECT_EQ(entryOf(root)->key, 4);
    EXPECT_EQ(inOrder(root), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
