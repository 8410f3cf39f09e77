#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "util/container/kxiterator.h"

template <typename T>
class KXArrayListIterator;

// The owning list of the base library: an array of pointers to heap items (made with `new`),
// kept in insertion order. Removing or clearing deletes the items; a null item is never stored
// and an item pointer is stored once. It takes no lock: its owner serialises access.
//
// Results are 0 on success and -1 on failure unless a comment says otherwise.
template <typename T>
class KXArrayList {
public:
    KXArrayList() = default;
    virtual ~KXArrayList() {
        if (capacity > 0) {
            Clear();
            delete[] items;
        }
    }
    // The list owns its items: copying it would delete them twice.
    KXArrayList(const KXArrayList&) = delete;
    KXArrayList& operator=(const KXArrayList&) = delete;

    // Deletes the items and the old array, then allocates `newCapacity` empty entries.
    int Init(int32_t newCapacity) {
        if (newCapacity <= 0) {
            return -1;
        }
        Free(true);
        items = new (std::nothrow) T*[static_cast<size_t>(newCapacity)]();
        if (items == nullptr) {
            return -1;
        }
        capacity = newCapacity;
        return 0;
    }

    // Stores the item at `index`; the items from there on keep their order one place later. An
    // index at or past the count, or a negative one, appends. The same pointer twice is kept once
    // (0 both times). The capacity doubles when the list is full.
    int Insert(int32_t index, T* item) {
        if (item == nullptr) {
            return -1;
        }
        if (capacity <= 0 || items == nullptr) {
            delete[] items;
            items = new (std::nothrow) T*[1]();
            if (items == nullptr) {
                capacity = 0;
                return -1;
            }
            capacity = 1;
            count = 0;
        }
        if (IndexOf(item) >= 0) {
            return 0;
        }
        if (count >= capacity) {
            if (capacity > INT32_MAX / 2) {
                return -1;
            }
            const int rc = Reserve(capacity * 2);
            if (rc != 0) {
                return rc;
            }
        }
        items[count] = item;
        ++count;
        // Exchanging each later position with the last one rotates the new item into place.
        for (int32_t k = index; k >= 0 && k < count - 1; ++k) {
            T* tmp = items[k];
            items[k] = items[count - 1];
            items[count - 1] = tmp;
        }
        return 0;
    }

    int Add(T* item) { return Insert(count, item); }

    // The item at the index, or null; the index is taken as unsigned, so a negative one is null.
    T* Get(int32_t index) const { return validIndex(index) ? items[index] : nullptr; }
    T* GetAt(int32_t index) const { return Get(index); }

    int32_t IndexOf(const T* item) const {
        for (int32_t i = 0; i < count; ++i) {
            if (items[i] == item) {
                return i;
            }
        }
        return -1;
    }

    // Deletes the item and closes the gap, keeping the order.
    int RemoveAt(int32_t index) {
        if (!validIndex(index)) {
            return -1;
        }
        delete items[index];
        for (int32_t k = index; k < count - 1; ++k) {
            items[k] = items[k + 1];
        }
        --count;
        items[count] = nullptr;
        return 0;
    }

    // Deletes the items at the listed indexes that lie below the count (others, and repeats, are
    // ignored) and closes the gaps, keeping the order. -1 for a negative count or a null array
    // of indexes with a positive count.
    int RemoveIndices(const int32_t* indices, int32_t n) {
        if (n < 0 || (n > 0 && indices == nullptr)) {
            return -1;
        }
        if (n == 0 || count == 0) {
            return 0;
        }
        std::vector<bool> doomed(static_cast<size_t>(count), false);
        for (int32_t i = 0; i < n; ++i) {
            if (validIndex(indices[i])) {
                doomed[static_cast<size_t>(indices[i])] = true;
            }
        }
        int32_t kept = 0;
        for (int32_t k = 0; k < count; ++k) {
            if (doomed[static_cast<size_t>(k)]) {
                delete items[k];
            } else {
                items[kept++] = items[k];
            }
        }
        for (int32_t k = kept; k < count; ++k) {
            items[k] = nullptr;
        }
        count = kept;
        return 0;
    }

    int Swap(int32_t i, int32_t j) {
        if (!validIndex(i) || !validIndex(j)) {
            return -1;
        }
        T* tmp = items[i];
        items[i] = items[j];
        items[j] = tmp;
        return 0;
    }

    // Grows the array to `newCapacity`; -1 when that is smaller than the current capacity.
    int Reserve(int32_t newCapacity) {
        if (newCapacity < capacity) {
            return -1;
        }
        if (newCapacity == capacity) {
            return 0;
        }
        T** grown = new (std::nothrow) T*[static_cast<size_t>(newCapacity)]();
        if (grown == nullptr) {
            return -1;
        }
        for (int32_t k = 0; k < count; ++k) {
            grown[k] = items[k];
        }
        delete[] items;
        items = grown;
        capacity = newCapacity;
        return 0;
    }

    // Deletes every item; the array stays.
    void Clear() {
        for (int32_t k = 0; k < count; ++k) {
            delete items[k];
            items[k] = nullptr;
        }
        count = 0;
    }

    int32_t GetCount() const { return count; }
    int32_t Count() const { return count; }
    int IsFull() const { return count >= capacity ? 1 : 0; }
    int IsReady() const { return capacity > 0 && items != nullptr ? 1 : 0; }
    int IsValid() const { return IsReady(); }

    // Releases the array, first deleting the items when asked (otherwise the caller has taken
    // them over).
    int Free(bool deleteItems) {
        if (items != nullptr) {
            if (deleteItems) {
                Clear();
            }
            delete[] items;
            items = nullptr;
        }
        count = 0;
        capacity = 0;
        return 0;
    }

    // Points the iterator at the start of this list.
    void GetIterator(KXArrayListIterator<T>* iterator);

    // Read directly by the list's users.
    int32_t count = 0;
    int32_t capacity = 0;
    T** items = nullptr;

private:
    bool validIndex(int32_t index) const {
        return static_cast<uint32_t>(index) < static_cast<uint32_t>(count);
    }
};

template <typename T>
class KXArrayListIterator : public KXIterator<T> {
public:
    explicit KXArrayListIterator(KXArrayList<T>* list = nullptr) : list_(list) {}

    bool HasNext() override { return list_ != nullptr && cursor_ < list_->count; }
    T* Next() override {
        if (!HasNext()) {
            return nullptr;
        }
        lastReturned_ = cursor_;
        ++cursor_;
        return list_->items[lastReturned_];
    }
    void Remove() override {
        if (list_ != nullptr && lastReturned_ >= 0 && list_->RemoveAt(lastReturned_) == 0) {
            --cursor_;
            lastReturned_ = -1;
        }
    }
    void Reset() override {
        cursor_ = 0;
        lastReturned_ = -1;
    }

private:
    friend class KXArrayList<T>;
    int32_t cursor_ = 0;
    int32_t lastReturned_ = -1;
    KXArrayList<T>* list_;
};

template <typename T>
void KXArrayList<T>::GetIterator(KXArrayListIterator<T>* iterator) {
    iterator->list_ = this;
    iterator->Reset();
}
