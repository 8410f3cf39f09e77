#pragma once

#include "core/store/zorvadevicelistcontext.h"

// Holds the device list context's tour-group lock for a scope. The lock is not recursive, so a
// holder never calls anything that takes it again. A null context holds nothing.
class ZorvaTourGroupLock {
public:
    explicit ZorvaTourGroupLock(ZorvaDeviceListContext* context)
        : m_context(context != nullptr && context->LockTourGroups() == 0 ? context : nullptr) {}
    ~ZorvaTourGroupLock() {
        if (m_context != nullptr) {
            m_context->UnlockTourGroups();
        }
    }
    ZorvaTourGroupLock(const ZorvaTourGroupLock&) = delete;
    ZorvaTourGroupLock& operator=(const ZorvaTourGroupLock&) = delete;

    bool locked() const { return m_context != nullptr; }

private:
    ZorvaDeviceListContext* m_context;
};
