#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

// A fixed ring of values (copied in, never destroyed on pop). One element always stays free, so
// a queue made for `size` values holds at most `size` of them. All operations are O(1) and take
// no lock.
template <typename T>
class KXQueue {
public:
    explicit KXQueue(int32_t size) : capacity(size > 0 ? size + 1 : 1) {
        elements = new (std::nothrow) T[static_cast<size_t>(capacity)]();
        if (elements == nullptr) {
            capacity = 1;  // nothing fits: every Push fails
        }
    }
    virtual ~KXQueue() { delete[] elements; }
    KXQueue(const KXQueue&) = delete;
    KXQueue& operator=(const KXQueue&) = delete;

    // -1 when full (the new value is the one lost).
    int Push(const T& value) {
        if (elements == nullptr || (tail + 1) % capacity == head) {
            return -1;
        }
        elements[tail] = value;
        tail = (tail + 1) % capacity;
        return 0;
    }
    // Drops the oldest value; -1 when empty.
    int Pop() {
        if (head == tail) {
            return -1;
        }
        head = (head + 1) % capacity;
        return 0;
    }
    // The i-th value from the oldest; the caller keeps i below Count().
    T& At(int32_t i) { return elements[wrap(head + i)]; }
    // The newest value; the caller checks that the queue is not empty.
    T& Back() { return elements[wrap(tail + capacity - 1)]; }
    T& Front() { return At(0); }
    int32_t Count() const { return (tail + capacity - head) % capacity; }
    int32_t Size() const { return Count(); }
    void Clear() { head = tail = 0; }

    int32_t head = 0;
    int32_t tail = 0;
    int32_t capacity;
    T* elements = nullptr;

private:
    int32_t wrap(int64_t i) const {
        const int64_t m = i % capacity;
        return static_cast<int32_t>(m < 0 ? m + capacity : m);
    }
};
