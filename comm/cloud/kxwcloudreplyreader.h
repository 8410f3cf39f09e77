#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "comm/engine/kxwcommunication.h"
#include "util/base/kxwlog.h"

// The getters of one cloud-account reply, shared by every reader of KXWCOMMHLCLOUD. Texts are
// read bounded by their field: a text that fits the key's maximum fits the field whole, and a
// longer one (of a key without a maximum) is refused with -1 and consumed, leaving the field as
// it was. Internal to the cloud client's sources.
class CloudReplyReader {
public:
    CloudReplyReader(KXWCOMMUNICATION* comm, int commId, const char* method)
        : comm_(comm), commId_(commId), method_(method) {}

    // A text of the top level (group null), of a single group (instance -1), of entry
    // `instance` of a list group, or element `element` of an array key.
    int text(char* field, size_t width, const char* key, const char* group = nullptr,
             int instance = -1, int element = -1) {
        return comm_->GetStringValueBounded(field, static_cast<int>(width),
                                            group != nullptr ? instance : element, element, key,
                                            group, commId_, method_);
    }
    template <size_t N>
    int text(char (&field)[N], const char* key, const char* group = nullptr, int instance = -1,
             int element = -1) {
        return text(field, N, key, group, instance, element);
    }
    int i32(int32_t* out, const char* key, const char* group = nullptr, int instance = -1) {
        int value = 0;
        int rc;
        if (group == nullptr) {
            rc = comm_->GetIntValue(&value, key, commId_, method_);
        } else if (instance < 0) {
            rc = comm_->GetIntValueInGroup(&value, key, group, commId_, method_);
        } else {
            rc = comm_->GetIntValueAt(&value, instance, key, group, commId_, method_);
        }
        if (rc == 0) {
            *out = value;
        }
        return rc;
    }
    int i64(int64_t* out, const char* key, const char* group = nullptr, int instance = -1) {
        int64_t value = 0;
        int rc;
        if (group == nullptr) {
            rc = comm_->GetLongValue(&value, key, commId_, method_);
        } else if (instance < 0) {
            rc = comm_->GetLongValueInGroup(&value, key, group, commId_, method_);
        } else {
            rc = comm_->GetLongValueAt(&value, instance, key, group, commId_, method_);
        }
        if (rc == 0) {
            *out = value;
        }
        return rc;
    }
    // Element `element` of an int array key, top-level or inside a group entry.
    int i32Element(int32_t* out, const char* key, int element, const char* group = nullptr,
                   int instance = -1) {
        int value = 0;
        const int rc = group == nullptr
                           ? comm_->GetIntArrayValue(&value, element, key, commId_, method_)
                           : comm_->GetIntValueInGroupArray(&value, instance, element, key, group,
                                                            commId_, method_);
        if (rc == 0) {
            *out = value;
        }
        return rc;
    }
    // A decimal text as a number.
    int number(int64_t* out, const char* key, const char* group = nullptr, int instance = -1) {
        char buffer[kNumberTextSize] = {};
        const int rc = text(buffer, sizeof(buffer), key, group, instance);
        if (rc == 0) {
            *out = std::strtoll(buffer, nullptr, 10);
        }
        return rc;
    }
    // Entries of a list group that carry the key.
    int count(const char* key, const char* group) {
        return comm_->GetInstanceCount(key, group, commId_, method_);
    }
    // Elements of a top-level array key, or of an array key inside a group entry.
    int elements(const char* key, const char* group = nullptr, int instance = -1) {
        return group == nullptr ? comm_->GetArrayCount(key, commId_, method_)
                                : comm_->GetArrayCountAt(instance, key, group, commId_, method_);
    }
    // How many of `available` entries a caller's array of `capacity` takes; the rest is logged.
    int fit(int available, int capacity) {
        if (available <= 0) {
            return 0;
        }
        const int room = capacity > 0 ? capacity : 0;
        if (available > room) {
            KXWLogPrint(1, 3, "KXWCOMMHLCLOUD: %s gives %d entries, %d kept\n", method_, available,
                        room);
            return room;
        }
        return available;
    }

private:
    static constexpr int kNumberTextSize = 65;

    KXWCOMMUNICATION* comm_;
    int commId_;
    const char* method_;
};
