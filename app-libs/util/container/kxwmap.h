#pragma once

#include <cstdint>

#include "util/container/kxwrbtree.h"

// An ordered map over the red-black tree. Keys are fixed-size byte areas compared by the map's
// comparison function; each node carries its key and then its value inside its own allocation.
// The map neither allocates nor frees nodes by itself: the caller takes them from the node
// allocator below, inserts them, and frees them after removing them. Nothing here locks.

// Below, equal to or above 0 as a sorts before, with or after b; keySize bytes at most are read.
typedef int (*KXWMapCompare)(const void* a, const void* b, int32_t keySize);

struct KXWMap {
    KXWRbNode* root;
    int32_t keySize;
    KXWMapCompare compare;
};

// A node: the tree links, the size of its value area, then keySize key bytes and valueSize value
// bytes (reached with KXWMapNodeKey and KXWMapNodeValue). The links come first, so a walk with
// KXWRbNext and KXWRbPrev from &node->links meets the nodes themselves.
struct KXWMapNode {
    KXWRbNode links;
    int32_t valueSize;
    int32_t blockCount;  // on the first node of a block: the nodes carved with it; else 0
};

// The byte-wise text comparison: compares unsigned bytes up to the first terminator or keySize
// bytes; -1, 0 or 1.
int KXWMapCompareText(const void* a, const void* b, int32_t keySize);

// An empty map of keys of keySize bytes (positive) ordered by `compare` (non-null): 0, else -1.
int KXWMapInit(int32_t keySize, KXWMapCompare compare, KXWMap* map);
// The node holding the key, or null.
KXWMapNode* KXWMapFind(const void* key, const KXWMap* map);
// Links the node at the place of its key: 0, or -1 when that key is present (the node is then
// left out) or for a null argument.
int KXWMapInsert(KXWMapNode* node, KXWMap* map);
// Unlinks the node of the key and returns it (the caller frees it), or null when absent.
KXWMapNode* KXWMapRemove(const void* key, KXWMap* map);
// Puts `replacement` in the place of the linked node `victim`; both must hold the same key:
// 0, or -1 when the keys differ (nothing changes) or for a null argument.
int KXWMapReplace(KXWMapNode* victim, KXWMapNode* replacement, KXWMap* map);
// The node of the smallest (largest) key; null for an empty map.
KXWMapNode* KXWMapFirst(const KXWMap* map);
KXWMapNode* KXWMapLast(const KXWMap* map);

// The key and value areas of a node made for this map.
void* KXWMapNodeKey(KXWMapNode* node);
void* KXWMapNodeValue(KXWMapNode* node, const KXWMap* map);
// Bytes between two nodes carved in one block for this map (8-byte aligned).
int32_t KXWMapNodeStride(int32_t valueSize, const KXWMap* map);

// The node allocator: one zeroed node with room for this map's key and a value of valueSize
// bytes, or `count` such nodes carved from one allocation (node i at
// KXWMapNodeAt(first, i, map)). Null for a bad size or count, or when memory runs out.
KXWMapNode* KXWMapNodeNew(int32_t valueSize, const KXWMap* map);
KXWMapNode* KXWMapNodeNewBlock(int32_t count, int32_t valueSize, const KXWMap* map);
KXWMapNode* KXWMapNodeAt(KXWMapNode* first, int32_t index, const KXWMap* map);
// Frees a node from KXWMapNodeNew, or a whole block given its first node; the nodes must not
// be linked in a map. Nothing for null.
void KXWMapNodeFree(KXWMapNode* node);
