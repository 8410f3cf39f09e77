#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "comm/engine/kxwcommunication.h"
#include "comm/server/kxwcloudstoragerecords.h"
#include "comm/server/kxwzorvarecords.h"

// The getters of one management-server reply, shared by every reader of KXWCOMMHLZORVA: every
// read goes through here, so texts are always cut to their field and NUL-terminated, and the
// reader ORs the results it is told to test. Internal to the management client's sources.
class ZorvaReplyReader {
public:
    // A stored reply text is read through this scratch, then cut to its record field. Texts
    // longer than this (or than the schema allows for their key) are refused by the engine's
    // getter and leave the field as it was.
    static constexpr int kScratchSize = 65536;
    // Decimal texts ("updateTime", the number texts of the day search) are read into a small
    // buffer: a text that does not fit is no number.
    static constexpr int kNumberTextSize = 32;

    ZorvaReplyReader(KXWCOMMUNICATION* comm, int commId, const char* method)
        : comm_(comm), commId_(commId), method_(method) {}

private:
    // The scratch, one per thread and left uninitialised: a reader is made for each record of a
    // list, and allocating (let alone clearing) 64 KiB for each would cost more than reading the
    // record. Each use lasts one getter call, so readers on one thread can share it.
    static char* takeScratch() {
        thread_local std::unique_ptr<char[]> scratch(new char[kScratchSize]);
        scratch[0] = '\0';
        return scratch.get();
    }

public:
    // A text of the top level (group null), of entry `instance` of a group, or element
    // `element` of an array key inside that entry.
    int text(char* field, size_t width, const char* key, const char* group = nullptr,
             int instance = -1, int element = -1) {
        char* scratch = takeScratch();
        const int rc = comm_->GetStringValueBounded(scratch, kScratchSize,
                                                    group != nullptr ? instance : -1, element, key,
                                                    group, commId_, method_);
        if (rc == 0) {
            KXWZorvaCopyText(field, width, scratch);
        }
        return rc;
    }
    template <size_t N>
    int text(char (&field)[N], const char* key, const char* group = nullptr, int instance = -1,
             int element = -1) {
        return text(field, N, key, group, instance, element);
    }
    int i32(int32_t* out, const char* key, const char* group = nullptr, int instance = -1) {
        int value = 0;
        const int rc = group == nullptr
                           ? comm_->GetIntValue(&value, key, commId_, method_)
                           : comm_->GetIntValueAt(&value, instance, key, group, commId_, method_);
        if (rc == 0) {
            *out = value;
        }
        return rc;
    }
    int i64(int64_t* out, const char* key, const char* group = nullptr, int instance = -1) {
        return group == nullptr
                   ? comm_->GetLongValue(out, key, commId_, method_)
                   : comm_->GetLongValueAt(out, instance, key, group, commId_, method_);
    }
    // Element `element` of an int or 64-bit array key inside entry `instance` of a group.
    int i32At(int32_t* out, const char* key, const char* group, int instance, int element) {
        int value = 0;
        const int rc =
            comm_->GetIntValueInGroupArray(&value, instance, element, key, group, commId_, method_);
        if (rc == 0) {
            *out = value;
        }
        return rc;
    }
    int i64At(int64_t* out, const char* key, const char* group, int instance, int element) {
        return comm_->GetLongValueInGroupArray(out, instance, element, key, group, commId_,
                                               method_);
    }
    // A decimal text converted to a number (element `element` of an array key when >= 0).
    int number(int64_t* out, const char* key, const char* group, int instance, int element) {
        char buffer[kNumberTextSize] = {};
        const int rc = comm_->GetStringValueBounded(buffer, kNumberTextSize, instance, element, key,
                                                    group, commId_, method_);
        if (rc == 0) {
            *out = std::strtoll(buffer, nullptr, 10);
        }
        return rc;
    }
    // A decimal time text: the present flag, and the value when present.
    void timeText(int32_t* present, int64_t* value, const char* key, const char* group = nullptr,
                  int instance = -1) {
        char buffer[kNumberTextSize] = {};
        if (comm_->GetStringValueBounded(buffer, kNumberTextSize, group != nullptr ? instance : -1,
                                         -1, key, group, commId_, method_) == 0) {
            *present = 1;
            *value = std::strtoll(buffer, nullptr, 10);
        } else {
            *present = 0;
        }
    }
    // Element `index` of a top-level array key.
    int arrayText(char* field, size_t width, const char* key, int index) {
        char* scratch = takeScratch();
        const int rc = comm_->GetStringValueBounded(scratch, kScratchSize, index, -1, key, nullptr,
                                                    commId_, method_);
        if (rc == 0) {
            KXWZorvaCopyText(field, width, scratch);
        }
        return rc;
    }
    // Elements of a top-level array key.
    int arrayCount(const char* key) { return comm_->GetArrayCount(key, commId_, method_); }
    // Entries of a list group that carry the key.
    int count(const char* key, const char* group) {
        return comm_->GetInstanceCount(key, group, commId_, method_);
    }
    // Elements of an array key (or rows of a nested table) inside entry `instance` of a group.
    int countAt(int instance, const char* key, const char* group) {
        return comm_->GetArrayCountAt(instance, key, group, commId_, method_);
    }

private:
    KXWCOMMUNICATION* comm_;
    int commId_;
    const char* method_;
};

// Element `element` of the segment arrays of an index reply ("timestamps", "urls", "offsets",
// "sizes", "frameTypes", "auths") into the entry; the OR of the six reads. Shared by the event
// and the alarm-clip index readers.
int KXWZorvaReadSegment(KXWCOMMUNICATION* comm, int commId, const char* method,
                        KXWCloudStorageEventIndex_s* entry, int element);

namespace zorvareply {

// The list group of the replies whose entries lie in the top-level "result" array.
constexpr const char* kResultList = "result";

// Appends "key " to a run-time descriptor.
inline void appendKey(std::string* descriptor, const char* key) {
    descriptor->append(key);
    descriptor->push_back(' ');
}

inline bool isEmpty(const char* text) {
    return text == nullptr || text[0] == '\0';
}

}  // namespace zorvareply
