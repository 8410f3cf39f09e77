#pragma once

#include "core/store/zorvadevicelistcontext.h"

// Holds the device list context's tree lock for a scope: the screens take it around every sync
// of a device tree model and while they look nodes up, so the nodes read do not change
// meanwhile. Calls made under it pass lock flag 0. A null context holds nothing.
class ZorvaDeviceTreeLock {
public:
    explicit ZorvaDeviceTreeLock(ZorvaDeviceListContext* context)
        : m_context(context != nullptr && context->LockTree() == 0 ? context : nullptr) {}
    ~ZorvaDeviceTreeLock() {
        if (m_context != nullptr) {
            m_context->UnlockTree();
        }
    }
    ZorvaDeviceTreeLock(const ZorvaDeviceTreeLock&) = delete;
    ZorvaDeviceTreeLock& operator=(const ZorvaDeviceTreeLock&) = delete;

    bool locked() const { return m_context != nullptr; }

private:
    ZorvaDeviceListContext* m_context;
};
