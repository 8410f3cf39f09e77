/*
 * Keeps a binary tree balanced by colouring nodes red or black. A red node has no red child, and
 * every path down from a node to a null link passes the same number of black nodes; null links
 * count as black. Inserting and erasing first change the links and then repair these rules by
 * recolouring and rotating upwards from the changed place. The root pointer is passed by address
 * because a rotation or removal can change which node is on top.
 */
#include "util/container/kxwrbtree.h"

namespace {

// The low two bits are kept, so moving a node below another parent doesn't change its colour.
void setParent(KXWRbNode* node, KXWRbNode* parent) {
    node->parentColor = (node->parentColor & 3) | reinterpret_cast<uintptr_t>(parent);
}

void setColor(KXWRbNode* node, uintptr_t color) {
    node->parentColor = (node->parentColor & ~uintptr_t{1}) | color;
}

void setRed(KXWRbNode* node) {
    setColor(node, KXW_RB_RED);
}

void setBlack(KXWRbNode* node) {
    setColor(node, KXW_RB_BLACK);
}

// Points the parent's link (or the root) that held `from` at `to`.
void replaceChild(KXWRbNode* parent, KXWRbNode* from, KXWRbNode* to, KXWRbNode** root) {
    // A node without a parent is the root. Otherwise `from` must still be a child of the parent,
    // since anything other than the left child is taken to be the right one.
    if (parent == nullptr) {
        *root = to;
    } else if (parent->left == from) {
        parent->left = to;
    } else {
        parent->right = to;
    }
}

}  // namespace

// Lifts the right child, which must exist, above the node. The child's left subtree sorts between
// the two and so becomes the node's right subtree; the in-order sequence and the colours stay as
// they were.
void KXWRbRotateLeft(KXWRbNode* node, KXWRbNode** root) {
    KXWRbNode* right = node->right;
    KXWRbNode* parent = KXWRbParent(node);
    node->right = right->left;
    if (node->right != nullptr) {
        setParent(node->right, node);
    }
    right->left = node;
    setParent(right, parent);
    replaceChild(parent, node, right, root);
    setParent(node, right);
}

// The mirror image: the left child must exist, and its right subtree moves over to the node.
void KXWRbRotateRight(KXWRbNode* node, KXWRbNode** root) {
    KXWRbNode* left = node->left;
    KXWRbNode* parent = KXWRbParent(node);
    node->left = left->right;
    if (node->left != nullptr) {
        setParent(node->left, node);
    }
    left->right = node;
    setParent(left, parent);
    replaceChild(parent, node, left, root);
    setParent(node, left);
}

void KXWRbInsertColor(KXWRbNode* node, KXWRbNode** root) {
    KXWRbNode* parent;
    while ((parent = KXWRbParent(node)) != nullptr && KXWRbIsRed(parent)) {
        // A red parent is never the root, so the grandparent exists.
        KXWRbNode* gparent = KXWRbParent(parent);
        if (parent == gparent->left) {
            KXWRbNode* uncle = gparent->right;
            if (KXWRbIsRed(uncle)) {
                // With a red uncle, recolouring is enough at this level. The grandparent turns red
                // and may now clash with its own parent, so the loop goes on from there.
                setBlack(uncle);
                setBlack(parent);
                setRed(gparent);
                node = gparent;
                continue;
            }
            if (parent->right == node) {
                // A node on the inner side is first rotated to the outer side, as a single
                // rotation at the grandparent can't repair the inner shape. The rotation swaps the
                // levels of node and parent, so the two pointers are swapped as well.
                KXWRbRotateLeft(parent, root);
                KXWRbNode* tmp = parent;
                parent = node;
                node = tmp;
            }
            // Inserting 1, 2, 3 gets here with 3 below 2 below 1: 2 turns black, 1 turns red, and
            // the rotation puts 2 on top. The parent is now black, which ends the loop.
            setBlack(parent);
            setRed(gparent);
            KXWRbRotateRight(gparent, root);
        } else {
            KXWRbNode* uncle = gparent->left;
            if (KXWRbIsRed(uncle)) {
                setBlack(uncle);
                setBlack(parent);
                setRed(gparent);
                node = gparent;
                continue;
            }
            if (parent->left == node) {
                KXWRbRotateRight(parent, root);
                KXWRbNode* tmp = parent;
                parent = node;
                node = tmp;
            }
            setBlack(parent);
            setRed(gparent);
            KXWRbRotateLeft(gparent, root);
        }
    }
    // The root can be red here, either as the first node of the tree or after the recolouring has
    // climbed up to it.
    setBlack(*root);
}

void KXWRbEraseColor(KXWRbNode* node, KXWRbNode* parent, KXWRbNode** root) {
    // A red node ends the loop because painting it black supplies the missing black; at the root,
    // the shortage applies to all paths alike and disappears.
    while (KXWRbIsBlack(node) && node != *root) {
        // `node` carries one black too few; its sibling exists because the other side holds
        // at least one black node more.
        if (parent->left == node) {
            KXWRbNode* other = parent->right;
            if (KXWRbIsRed(other)) {
                // A red sibling is rotated above the parent, so that the node gets a black sibling
                // and one of the cases below applies.
                setBlack(other);
                setRed(parent);
                KXWRbRotateLeft(parent, root);
                other = parent->right;
            }
            if (KXWRbIsBlack(other->left) && KXWRbIsBlack(other->right)) {
                // Reddening the sibling takes one black from its side too. Both sides then match,
                // but the whole subtree is one short, so the parent is examined next.
                setRed(other);
                node = parent;
                parent = KXWRbParent(node);
            } else {
                if (KXWRbIsBlack(other->right)) {
                    // Here only the nephew nearer to the node is red. This rotation moves the red
                    // to the far side, where the final step needs it.
                    setBlack(other->left);
                    setRed(other);
                    KXWRbRotateRight(other, root);
                    other = parent->right;
                }
                // The sibling takes over the parent's place and colour, and the blackened parent
                // adds the missing black on the node's side. The far nephew turns black to make up
                // for the sibling's move, so nothing above has to change.
                setColor(other, KXWRbColor(parent));
                setBlack(parent);
                setBlack(other->right);
                KXWRbRotateLeft(parent, root);
                node = *root;
                break;
            }
        } else {
            KXWRbNode* other = parent->left;
            if (KXWRbIsRed(other)) {
                setBlack(other);
                setRed(parent);
                KXWRbRotateRight(parent, root);
                other = parent->left;
            }
            if (KXWRbIsBlack(other->left) && KXWRbIsBlack(other->right)) {
                setRed(other);
                node = parent;
                parent = KXWRbParent(node);
            } else {
                if (KXWRbIsBlack(other->left)) {
                    setBlack(other->right);
                    setRed(other);
                    KXWRbRotateLeft(other, root);
                    other = parent->left;
                }
                setColor(other, KXWRbColor(parent));
                setBlack(parent);
                setBlack(other->left);
                KXWRbRotateRight(parent, root);
                node = *root;
                break;
            }
        }
    }
    // After the last node of a tree is erased, both the child and the root are null and there is
    // nothing to paint.
    if (node != nullptr) {
        setBlack(node);
    }
}

void KXWRbErase(KXWRbNode* node, KXWRbNode** root) {
    KXWRbNode* child;
    KXWRbNode* parent;
    uintptr_t color;
    if (node->left == nullptr || node->right == nullptr) {
        child = node->left != nullptr ? node->left : node->right;
        parent = KXWRbParent(node);
        color = KXWRbColor(node);
        if (child != nullptr) {
            setParent(child, parent);
        }
        replaceChild(parent, node, child, root);
    } else {
        // Two children: the in-order successor takes the node's place and colour; the fix-up
        // then concerns the place the successor left.
        KXWRbNode* old = node;
        // The successor is the leftmost node of the right subtree and so has no left child to
        // rehome.
        node = node->right;
        while (node->left != nullptr) {
            node = node->left;
        }
        replaceChild(KXWRbParent(old), old, node, root);
        child = node->right;
        parent = KXWRbParent(node);
        color = KXWRbColor(node);
        // When the successor is the old node's own right child, it keeps its right subtree, and
        // the fix-up has to start below the successor itself instead of below the node being
        // removed.
        if (parent == old) {
            parent = node;
        } else {
            if (child != nullptr) {
                setParent(child, parent);
            }
            parent->left = child;
            node->right = old->right;
            setParent(old->right, node);
        }
        // This copies the old node's parent and colour together, so the black counts change only
        // where the successor came from.
        node->parentColor = old->parentColor;
        node->left = old->left;
        setParent(old->left, node);
    }
    // Taking out a red node leaves the black counts alone, so no fix-up is needed.
    if (color == KXW_RB_BLACK) {
        KXWRbEraseColor(child, parent, root);
    }
}

KXWRbNode* KXWRbFirst(const KXWRbNode* root) {
    if (root == nullptr) {
        return nullptr;
    }
    while (root->left != nullptr) {
        root = root->left;
    }
    return const_cast<KXWRbNode*>(root);
}

KXWRbNode* KXWRbLast(const KXWRbNode* root) {
    if (root == nullptr) {
        return nullptr;
    }
    while (root->right != nullptr) {
        root = root->right;
    }
    return const_cast<KXWRbNode*>(root);
}

KXWRbNode* KXWRbNext(const KXWRbNode* node) {
    if (node->right != nullptr) {
        return KXWRbFirst(node->right);
    }
    KXWRbNode* parent;
    // Without a right subtree, the successor is the first ancestor reached from its left side;
    // running out of ancestors means the node was the last.
    while ((parent = KXWRbParent(node)) != nullptr && node == parent->right) {
        node = parent;
    }
    return parent;
}

KXWRbNode* KXWRbPrev(const KXWRbNode* node) {
    if (node->left != nullptr) {
        return KXWRbLast(node->left);
    }
    KXWRbNode* parent;
    while ((parent = KXWRbParent(node)) != nullptr && node == parent->left) {
        node = parent;
    }
    return parent;
}

void KXWRbReplace(KXWRbNode* victim, KXWRbNode* replacement, KXWRbNode** root) {
    // The neighbours are redirected while the victim's links are still readable; its fields are
    // then copied whole, and the victim keeps its stale links.
    replaceChild(KXWRbParent(victim), victim, replacement, root);
    if (victim->left != nullptr) {
        setParent(victim->left, replacement);
    }
    if (victim->right != nullptr) {
        setParent(victim->right, replacement);
    }
    *replacement = *victim;
}

// This only reads the links, so it has to be called before the node is erased.
KXWRbNode* KXWRbNeighbour(const KXWRbNode* node) {
    if (node->right == nullptr) {
        return node->left != nullptr ? node->left : KXWRbParent(node);
    }
    if (node->left == nullptr) {
        return node->right;
    }
    KXWRbNode* successor = KXWRbFirst(node->right);
    if (successor->right != nullptr) {
        return successor->right;
    }
    KXWRbNode* parent = KXWRbParent(successor);
    return parent == node ? successor : parent;
}

void KXWRbWalkUp(KXWRbNode* node, KXWRbWalkFunction function, void* user) {
    if (node == nullptr) {
        return;
    }
    function(node, user);
    KXWRbNode* previous = node;
    // The next ancestor is read after the callback has run, so the callback must not relink the
    // nodes on the path.
    for (KXWRbNode* ancestor = KXWRbParent(node); ancestor != nullptr;
         ancestor = KXWRbParent(ancestor)) {
        KXWRbNode* sibling = previous == ancestor->left ? ancestor->right : ancestor->left;
        if (sibling != nullptr) {
            function(sibling, user);
        }
        function(ancestor, user);
        previous = ancestor;
    }
}

void KXWRbWalkUpFromChild(KXWRbNode* node, KXWRbWalkFunction function, void* user) {
    if (node == nullptr) {
        return;
    }
    // Starting at a child makes the walk visit the other child, if there is one, and then the node
    // itself before going further up.
    KXWRbNode* start = node->left != nullptr ? node->left : node->right;
    KXWRbWalkUp(start != nullptr ? start : node, function, user);
}
