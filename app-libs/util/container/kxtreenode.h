#pragma once

#include <cstdint>

#include "util/container/kxarraylist.h"

// Base of the nodes of the project and region trees. A node owns its children (deleting a node
// deletes its subtree) and points to its parent without owning it. A child must be detached
// from its parent's list before it is deleted elsewhere.
class KXTreeNode {
public:
    KXTreeNode() = default;
    virtual ~KXTreeNode() = default;  // the children list deletes the subtree
    KXTreeNode(const KXTreeNode&) = delete;
    KXTreeNode& operator=(const KXTreeNode&) = delete;

    // Whether this node stands for the same thing as `node`; by default the same object.
    virtual bool IsSameNode(const KXTreeNode* node) const { return node == this; }

    // Appends the child and becomes its parent: 0, or -1 when the insert fails (null child).
    int AddChild(KXTreeNode* child);
    // Inserts the child at the index (past the end appends) and becomes its parent.
    int InsertChild(KXTreeNode* child, int32_t index);
    int32_t GetChildCount() const { return children.count; }
    KXArrayList<KXTreeNode>* GetChildList() { return &children; }
    KXTreeNode* GetParent() const { return parent; }
    // Deletes every child with its subtree; 0.
    int ClearChildren();
    // Deletes the child at the index: 0, or -1 for a bad index.
    int RemoveChild(int32_t index);
    // The first direct child that IsSameNode(key), or null.
    KXTreeNode* FindChild(const KXTreeNode* key) const;
    // Deletes every direct child that IsSameNode(key); when recursive, also inside every child
    // that does not match. 0.
    int RemoveMatching(const KXTreeNode* key, bool recursive);
    // Moves the first child matching the key to the index (clamped to the list) by adjacent
    // exchanges, the others keeping their order: 0, or -1 when no child matches.
    int MoveChild(const KXTreeNode* key, int32_t index);

    KXArrayList<KXTreeNode> children;
    KXTreeNode* parent = nullptr;
};
