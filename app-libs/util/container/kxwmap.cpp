/*
 * Keeps caller-owned nodes sorted by key in a red-black tree, with the key and value bytes stored
 * right behind the node header. Lookups and inserts walk down from the root with the map's
 * comparison, and the tree functions then link, recolour or unlink the embedded links. A map must
 * be initialised before use. Node layout follows from the map's key size, so a node has to be used
 * with a map of the key size it was allocated for.
 */
#include "util/container/kxwmap.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int64_t kMaxNodeBytes = INT32_MAX;

// Adding 7 and clearing the low three bits rounds up: 37 becomes 40, while 40 stays 40.
int64_t align8(int64_t n) {
    return (n + 7) & ~int64_t{7};
}

KXWMapNode* fromLinks(KXWRbNode* links) {
    // The links are the node's first member, so both share one address.
    return reinterpret_cast<KXWMapNode*>(links);
}

int64_t valueOffset(int32_t keySize) {
    return align8(static_cast<int64_t>(sizeof(KXWMapNode)) + keySize);
}

// Both parts are rounded to 8, so the next node of a block is aligned too; the tree needs the low
// address bits free for the colour. With a 32-byte header, a 5-byte key and a 10-byte value take
// 40 + 16 = 56 bytes.
int64_t stride(int32_t valueSize, int32_t keySize) {
    return valueOffset(keySize) + align8(valueSize);
}

bool usable(const KXWMap* map) {
    return map != nullptr && map->keySize > 0 && map->compare != nullptr;
}

}  // namespace

int KXWMapCompareText(const void* a, const void* b, int32_t keySize) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (int32_t i = 0; i < keySize; ++i) {
        if (x[i] != y[i]) {
            return x[i] < y[i] ? -1 : 1;
        }
        // Both texts end here, so bytes behind the terminator don't affect the order.
        if (x[i] == '\0') {
            break;
        }
    }
    return 0;
}

int KXWMapInit(int32_t keySize, KXWMapCompare compare, KXWMap* map) {
    if (map == nullptr || keySize <= 0 || compare == nullptr) {
        return -1;
    }
    // Nodes linked in an earlier use of this map are forgotten here, not freed.
    map->root = nullptr;
    map->keySize = keySize;
    map->compare = compare;
    return 0;
}

KXWMapNode* KXWMapFind(const void* key, const KXWMap* map) {
    if (key == nullptr || !usable(map)) {
        return nullptr;
    }
    KXWRbNode* at = map->root;
    while (at != nullptr) {
        KXWMapNode* node = fromLinks(at);
        const int order = map->compare(key, KXWMapNodeKey(node), map->keySize);
        if (order == 0) {
            return node;
        }
        at = order < 0 ? at->left : at->right;
    }
    return nullptr;
}

int KXWMapInsert(KXWMapNode* node, KXWMap* map) {
    if (node == nullptr || !usable(map)) {
        return -1;
    }
    const void* key = KXWMapNodeKey(node);
    // Pointing at the link itself lets the root of an empty map and a child field be filled the
    // same way.
    KXWRbNode** link = &map->root;
    KXWRbNode* parent = nullptr;
    while (*link != nullptr) {
        parent = *link;
        const int order = map->compare(key, KXWMapNodeKey(fromLinks(parent)), map->keySize);
        if (order == 0) {
            return -1;
        }
        link = order < 0 ? &parent->left : &parent->right;
    }
    // Linking comes first, because the rebalancing starts from the parent stored in the node.
    KXWRbLinkNode(&node->links, parent, link);
    KXWRbInsertColor(&node->links, &map->root);
    return 0;
}

KXWMapNode* KXWMapRemove(const void* key, KXWMap* map) {
    KXWMapNode* node = KXWMapFind(key, map);
    if (node != nullptr) {
        KXWRbErase(&node->links, &map->root);
        // The block count is kept, so the removed node can still be freed or inserted again.
        node->links = KXWRbNode{};
    }
    return node;
}

int KXWMapReplace(KXWMapNode* victim, KXWMapNode* replacement, KXWMap* map) {
    if (victim == nullptr || replacement == nullptr || !usable(map)) {
        return -1;
    }
    // A replacement that sorts elsewhere would break the tree's order for every later lookup.
    if (map->compare(KXWMapNodeKey(victim), KXWMapNodeKey(replacement), map->keySize) != 0) {
        return -1;
    }
    // Replacing a node by itself must skip this, or the clearing below would wipe the links of a
    // node still in the tree.
    if (victim != replacement) {
        KXWRbReplace(&victim->links, &replacement->links, &map->root);
        victim->links = KXWRbNode{};
    }
    return 0;
}

KXWMapNode* KXWMapFirst(const KXWMap* map) {
    KXWRbNode* first = map != nullptr ? KXWRbFirst(map->root) : nullptr;
    return first != nullptr ? fromLinks(first) : nullptr;
}

KXWMapNode* KXWMapLast(const KXWMap* map) {
    KXWRbNode* last = map != nullptr ? KXWRbLast(map->root) : nullptr;
    return last != nullptr ? fromLinks(last) : nullptr;
}

void* KXWMapNodeKey(KXWMapNode* node) {
    return node != nullptr ? reinterpret_cast<uint8_t*>(node) + sizeof(KXWMapNode) : nullptr;
}

void* KXWMapNodeValue(KXWMapNode* node, const KXWMap* map) {
    if (node == nullptr || !usable(map)) {
        return nullptr;
    }
    return reinterpret_cast<uint8_t*>(node) + valueOffset(map->keySize);
}

int32_t KXWMapNodeStride(int32_t valueSize, const KXWMap* map) {
    if (!usable(map) || valueSize < 0) {
        return -1;
    }
    const int64_t bytes = stride(valueSize, map->keySize);
    return bytes <= kMaxNodeBytes ? static_cast<int32_t>(bytes) : -1;
}

KXWMapNode* KXWMapNodeNew(int32_t valueSize, const KXWMap* map) {
    return KXWMapNodeNewBlock(1, valueSize, map);
}

KXWMapNode* KXWMapNodeNewBlock(int32_t count, int32_t valueSize, const KXWMap* map) {
    const int32_t step = KXWMapNodeStride(valueSize, map);
    if (step < 0 || count <= 0 || static_cast<int64_t>(step) * count > kMaxNodeBytes) {
        return nullptr;
    }
    // Zeroed memory gives the later nodes of a block a block count of 0, which marks them as not
    // freeable on their own.
    auto* area = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(count), step));
    if (area == nullptr) {
        return nullptr;
    }
    for (int32_t i = 0; i < count; ++i) {
        reinterpret_cast<KXWMapNode*>(area + static_cast<int64_t>(i) * step)->valueSize = valueSize;
    }
    reinterpret_cast<KXWMapNode*>(area)->blockCount = count;
    return reinterpret_cast<KXWMapNode*>(area);
}

KXWMapNode* KXWMapNodeAt(KXWMapNode* first, int32_t index, const KXWMap* map) {
    // A node from inside a block has a count of 0, so every index is refused for it.
    if (first == nullptr || index < 0 || index >= first->blockCount) {
        return nullptr;
    }
    // The step is worked out again from the stored value size and this map's key size; a map with
    // another key size would give wrong addresses.
    const int32_t step = KXWMapNodeStride(first->valueSize, map);
    if (step < 0) {
        return nullptr;
    }
    return reinterpret_cast<KXWMapNode*>(reinterpret_cast<uint8_t*>(first) +
                                         static_cast<int64_t>(index) * step);
}

void KXWMapNodeFree(KXWMapNode* node) {
    // Only the first node of an allocation can be freed; a node inside a block goes with it.
    if (node != nullptr && node->blockCount > 0) {
        std::free(node);
    }
}
