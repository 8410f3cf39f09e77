#include "util/container/kxtreenode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A node that matches by name and counts its destructions.
struct Named : KXTreeNode {
    Named(char n, int* deaths) : name(n), deaths(deaths) {}
    ~Named() override { ++*deaths; }
    bool IsSameNode(const KXTreeNode* node) const override {
        const Named* other = dynamic_cast<const Named*>(node);
        return other != nullptr && other->name == name;
    }
    char name;
    int* deaths;
};

std::string childNames(KXTreeNode& node) {
    std::string s;
    KXArrayList<KXTreeNode>* list = node.GetChildList();
    for (int32_t i = 0; i < list->count; ++i) {
        s += static_cast<Named*>(list->GetAt(i))->name;
    }
    return s;
}

struct TreeFixture : testing::Test {
    Named* node(char n) { return new Named(n, &deaths); }
    int deaths = 0;
};

TEST_F(TreeFixture, AddAndInsertChildSetTheParent) {
    // Children keep insertion order, know their parent, and a null child is refused.
    Named root('r', &deaths);
    Named* a = node('a');
    EXPECT_EQ(root.AddChild(a), 0);
    EXPECT_EQ(root.AddChild(node('c')), 0);
    EXPECT_EQ(root.InsertChild(node('b'), 1), 0);
    EXPECT_EQ(root.AddChild(nullptr), -1);
    EXPECT_EQ(root.InsertChild(nullptr, 0), -1);
    EXPECT_EQ(childNames(root), "abc");
    EXPECT_EQ(root.GetChildCount(), 3);
    EXPECT_EQ(a->GetParent(), &root);
    EXPECT_EQ(root.GetParent(), nullptr);
    KXTreeNode plain;
    EXPECT_TRUE(plain.IsSameNode(&plain));
    EXPECT_FALSE(plain.IsSameNode(&root));
}

TEST_F(TreeFixture, DeletingARootDeletesTheWholeTree) {
    // The destructor deletes children recursively; ClearChildren and RemoveChild delete too.
    {
        Named root('r', &deaths);
        Named* a = node('a');
        root.AddChild(a);
        a->AddChild(node('x'));
        a->AddChild(node('y'));
        root.AddChild(node('b'));
    }
    EXPECT_EQ(deaths, 5);
    deaths = 0;
    Named root('r', &deaths);
    root.AddChild(node('a'));
    root.AddChild(node('b'));
    EXPECT_EQ(root.RemoveChild(5), -1);
    EXPECT_EQ(root.RemoveChild(0), 0);
    EXPECT_EQ(childNames(root), "b");
    EXPECT_EQ(root.ClearChildren(), 0);
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(root.GetChildCount(), 0);
}

TEST_F(TreeFixture, FindChildLooksAtDirectChildrenOnly) {
    // The first direct child that matches is found; grandchildren are not searched.
    Named root('r', &deaths);
    Named* a = node('a');
    root.AddChild(a);
    a->AddChild(node('z'));
    Named key('a', &deaths);
    EXPECT_EQ(root.FindChild(&key), a);
    Named deep('z', &deaths);
    EXPECT_EQ(root.FindChild(&deep), nullptr);
}

TEST_F(TreeFixture, RemoveMatchingDeletesEveryMatch) {
    // Children [x, x, y] with key x leave [y]; recursive removal reaches grandchildren.
    Named root('r', &deaths);
    root.AddChild(node('x'));
    root.AddChild(node('x'));
    Named* y = node('y');
    root.AddChild(y);
    y->AddChild(node('x'));
    y->AddChild(node('w'));
    Named key('x', &deaths);
    EXPECT_EQ(root.RemoveMatching(&key, false), 0);
    EXPECT_EQ(childNames(root), "y");
    EXPECT_EQ(childNames(*y), "xw");
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(root.RemoveMatching(&key, true), 0);
    EXPECT_EQ(childNames(*y), "w");
    EXPECT_EQ(deaths, 3);
}

TEST_F(TreeFixture, MoveChildShiftsTheOthers) {
    // Moving a child forwards or backwards keeps the others in order; an unknown key fails.
    struct Case {
        char key;
        int32_t index;
        const char* expected;
    };
    const Case cases[] = {
        {'a', 2, "bcad"}, {'d', 0, "dabc"}, {'b', 9, "acdb"}, {'c', -4, "cabd"}, {'b', 1, "abcd"}};
    for (const Case& c : cases) {
        Named root('r', &deaths);
        for (char n : std::string("abcd")) {
            root.AddChild(node(n));
        }
        Named key(c.key, &deaths);
        EXPECT_EQ(root.MoveChild(&key, c.index), 0);
        EXPECT_EQ(childNames(root), c.expected) << c.key << " to " << c.index;
        Named missing('q', &deaths);
        EXPECT_EQ(root.MoveChild(&missing, 0), -1);
    }
}

}  // namespace
