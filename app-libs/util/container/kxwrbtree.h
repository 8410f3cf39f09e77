#pragma once

#include <cstdint>

// An intrusive red-black tree. The caller embeds a KXWRbNode in its own record, finds the place
// of a new node by its own comparison, links it there as a red leaf (KXWRbLinkNode) and calls
// KXWRbInsertColor. A tree is a root pointer; an empty tree has a null root. Nothing here
// allocates or locks.

struct KXWRbNode {
    // The parent's address with the colour in the lowest bit (0 red, 1 black); nodes are at
    // least 4-byte aligned, so the next bit is free.
    uintptr_t parentColor;
    KXWRbNode* right;
    KXWRbNode* left;
};

constexpr uintptr_t KXW_RB_RED = 0;
constexpr uintptr_t KXW_RB_BLACK = 1;

inline KXWRbNode* KXWRbParent(const KXWRbNode* node) {
    return reinterpret_cast<KXWRbNode*>(node->parentColor & ~uintptr_t{3});
}
inline uintptr_t KXWRbColor(const KXWRbNode* node) {
    return node->parentColor & 1;
}
inline bool KXWRbIsRed(const KXWRbNode* node) {
    return node != nullptr && KXWRbColor(node) == KXW_RB_RED;
}
inline bool KXWRbIsBlack(const KXWRbNode* node) {
    return node == nullptr || KXWRbColor(node) == KXW_RB_BLACK;
}
// Links a new red leaf below `parent` (null for the root) at `*link` (the parent's left or right
// field, or the root pointer).
inline void KXWRbLinkNode(KXWRbNode* node, KXWRbNode* parent, KXWRbNode** link) {
    node->parentColor = reinterpret_cast<uintptr_t>(parent) | KXW_RB_RED;
    node->left = nullptr;
    node->right = nullptr;
    *link = node;
}

// Rebalances after the caller has linked a new red node as a leaf.
void KXWRbInsertColor(KXWRbNode* node, KXWRbNode** root);
// Unlinks a node and rebalances. A node with two children is replaced by its in-order
// successor, which takes over the node's colour.
void KXWRbErase(KXWRbNode* node, KXWRbNode** root);
// The colour fix-up after a black node left: `node` is the child that took its place (may be
// null) and `parent` that child's parent.
void KXWRbEraseColor(KXWRbNode* node, KXWRbNode* parent, KXWRbNode** root);
void KXWRbRotateLeft(KXWRbNode* node, KXWRbNode** root);
void KXWRbRotateRight(KXWRbNode* node, KXWRbNode** root);

// Leftmost and rightmost node of the tree whose root is given; null for an empty tree.
KXWRbNode* KXWRbFirst(const KXWRbNode* root);
KXWRbNode* KXWRbLast(const KXWRbNode* root);
// In-order successor and predecessor; null at the ends.
KXWRbNode* KXWRbNext(const KXWRbNode* node);
KXWRbNode* KXWRbPrev(const KXWRbNode* node);
// Puts `replacement` in the place of `victim` (same links and colour) without rebalancing; the
// caller guarantees that it sorts the same.
void KXWRbReplace(KXWRbNode* victim, KXWRbNode* replacement, KXWRbNode** root);
// The node from which a removal of `node` would rebalance: without a right child the parent when
// the node has no children, else the left child; with only a right child that child; with both
// the right child of the in-order successor, else the successor's parent, or the successor
// itself when that parent is the node.
KXWRbNode* KXWRbNeighbour(const KXWRbNode* node);

typedef void (*KXWRbWalkFunction)(KXWRbNode* node, void* user);
// Calls the function on the node, then for each ancestor from the nearest up: on the sibling of
// the node the walk came from (when it exists), then on the ancestor itself. Nothing for a null
// node.
void KXWRbWalkUp(KXWRbNode* node, KXWRbWalkFunction function, void* user);
// The same walk, started from the node's left child, else its right child, else the node.
void KXWRbWalkUpFromChild(KXWRbNode* node, KXWRbWalkFunction function, void* user);
