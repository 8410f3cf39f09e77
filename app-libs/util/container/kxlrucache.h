#pragma once

#include <cstdint>
#include <unordered_map>

#include "util/container/kxiterator.h"

// A least-recently-used cache of heap values (made with `new`) that it owns: a value that is
// evicted, replaced or removed through the iterator is deleted. The recency list runs from the
// head (most recent) to the tail (least recent). No lock: the owner serialises access.
template <typename K, typename V>
class KXLRUCache {
public:
    struct Node {
        K key;
        V* value;
        Node* next;  // towards the tail
        Node* prev;  // towards the head
    };

    // Walks from the most to the least recently used entry.
    class Iterator : public KXIterator<V> {
    public:
        bool HasNext() override {
            if (cache_ == nullptr) {
                return false;
            }
            return current_ == nullptr ? start_ != nullptr : current_->next != nullptr;
        }
        V* Next() override {
            if (!HasNext()) {
                return nullptr;
            }
            current_ = current_ == nullptr ? start_ : current_->next;
            return current_->value;
        }
        // Deletes the current entry; the walk goes on with the entry that followed it.
        void Remove() override {
            if (cache_ == nullptr || current_ == nullptr) {
                return;
            }
            Node* doomed = current_;
            current_ = doomed->prev;
            if (doomed == start_) {
                start_ = doomed->next;
                current_ = nullptr;
            }
            cache_->destroyNode(doomed);
        }
        void Reset() override { current_ = nullptr; }

    private:
        friend class KXLRUCache;
        KXLRUCache* cache_ = nullptr;
        Node* current_ = nullptr;
        Node* start_ = nullptr;
    };

    // A capacity below 1 is taken as 1.
    explicit KXLRUCache(int32_t cap) : capacity(cap > 0 ? cap : 1) {}
    ~KXLRUCache() {
        Node* node = head;
        while (node != nullptr) {
            Node* next = node->next;
            delete node->value;
            delete node;
            node = next;
        }
    }
    KXLRUCache(const KXLRUCache&) = delete;
    KXLRUCache& operator=(const KXLRUCache&) = delete;

    // Stores the value under the key; the cache owns it from then on. A present key keeps its
    // place in the recency order and its old value is deleted (unless it is the same object). A
    // new key becomes the most recent entry, after the least recent one has been evicted when
    // the cache is full. -1 for a null value.
    int Put(const K& key, V* value) {
        if (value == nullptr) {
            return -1;
        }
        auto found = map.find(key);
        if (found != map.end()) {
            Node* node = found->second;
            if (node->value != value) {
                delete node->value;
                node->value = value;
            }
            return 0;
        }
        while (static_cast<int64_t>(map.size()) >= capacity && tail != nullptr) {
            destroyNode(tail);
        }
        Node* node = new Node{key, value, nullptr, nullptr};
        linkFront(node);
        map.emplace(key, node);
        return 0;
    }

    // The value of the key or null; with touch the entry becomes the most recent.
    V* Get(const K& key, bool touch) {
        auto found = map.find(key);
        if (found == map.end()) {
            return nullptr;
        }
        if (touch) {
            MoveToFront(found->second);
        }
        return found->second->value;
    }

    void MoveToFront(Node* node) {
        if (node == nullptr || node == head) {
            return;
        }
        unlink(node);
        linkFront(node);
    }

    // Positions the iterator before the most recent entry.
    void GetIterator(Iterator* iterator) {
        iterator->cache_ = this;
        iterator->current_ = nullptr;
        iterator->start_ = head;
    }

    int32_t capacity;
    Node* head = nullptr;
    Node* tail = nullptr;
    std::unordered_map<K, Node*> map;

private:
    void linkFront(Node* node) {
        node->prev = nullptr;
        node->next = head;
        if (head != nullptr) {
            head->prev = node;
        }
        head = node;
        if (tail == nullptr) {
            tail = node;
        }
    }
    void unlink(Node* node) {
        if (node->prev != nullptr) {
            node->prev->next = node->next;
        } else {
            head = node->next;
        }
        if (node->next != nullptr) {
            node->next->prev = node->prev;
        } else {
            tail = node->prev;
        }
        node->prev = node->next = nullptr;
    }
    void destroyNode(Node* node) {
        map.erase(node->key);
        unlink(node);
        delete node->value;
        delete node;
    }
};
