#pragma once

// The iterator interface of the base library's containers. The base bodies do nothing: an
// iterator of no container has no next item.
template <typename T>
class KXIterator {
public:
    virtual bool HasNext() { return false; }
    // The next item, remembered as the last returned; null at the end.
    virtual T* Next() { return nullptr; }
    // Removes (and deletes) the last returned item from the container.
    virtual void Remove() {}
    // Back to the start.
    virtual void Reset() {}
    virtual ~KXIterator() = default;
};
