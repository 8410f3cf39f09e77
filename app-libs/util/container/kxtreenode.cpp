/*
 * Implements child handling for tree nodes on top of the owning children list, which does the
 * storing, shifting and deleting. This code adds the parent link on insertion and finds children
 * through the virtual IsSameNode, so a subclass decides what a key matches.
 */
#include "util/container/kxtreenode.h"

#include <vector>

int KXTreeNode::AddChild(KXTreeNode* child) {
    return InsertChild(child, children.count);
}

int KXTreeNode::InsertChild(KXTreeNode* child, int32_t index) {
    if (children.Insert(index, child) != 0) {
        return -1;
    }
    // Set only after the list accepted the child, so a failed insert leaves its parent unchanged.
    child->parent = this;
    return 0;
}

int KXTreeNode::ClearChildren() {
    children.Clear();
    return 0;
}

int KXTreeNode::RemoveChild(int32_t index) {
    return children.RemoveAt(index);
}

KXTreeNode* KXTreeNode::FindChild(const KXTreeNode* key) const {
    for (int32_t i = 0; i < children.count; ++i) {
        if (children.items[i]->IsSameNode(key)) {
            return children.items[i];
        }
    }
    return nullptr;
}

// Matches are only collected during the loop, since deleting at once would shift the indexes still
// to be visited. A matching child is not searched, as its subtree goes with it.
int KXTreeNode::RemoveMatching(const KXTreeNode* key, bool recursive) {
    std::vector<int32_t> doomed;
    for (int32_t i = 0; i < children.count; ++i) {
        KXTreeNode* child = children.items[i];
        if (child->IsSameNode(key)) {
            doomed.push_back(i);
        } else if (recursive) {
            child->RemoveMatching(key, true);
        }
    }
    return children.RemoveIndices(doomed.data(), static_cast<int32_t>(doomed.size()));
}

int KXTreeNode::MoveChild(const KXTreeNode* key, int32_t index) {
    int32_t from = -1;
    for (int32_t i = 0; i < children.count; ++i) {
        if (children.items[i]->IsSameNode(key)) {
            from = i;
            break;
        }
    }
    if (from < 0) {
        return -1;
    }
    // The index is the child's final position. A match was found, so the upper limit is at least
    // 0.
    int32_t to = index < 0 ? 0 : index;
    if (to > children.count - 1) {
        to = children.count - 1;
    }
    // At most one of the two loops runs: moving A to 2 in A B C D gives B A C D, then B C A D.
    for (; from < to; ++from) {
        children.Swap(from, from + 1);
    }
    for (; from > to; --from) {
        children.Swap(from, from - 1);
    }
    return 0;
}
