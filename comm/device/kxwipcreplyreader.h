#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "comm/engine/kxwcommtext.h"
#include "comm/engine/kxwcommunication.h"
#include "util/base/kxwlog.h"

// The getters of one device reply, shared by every reader of KXWCOMMHLIPC. A reader names one
// section (null: the top level of the module) or one instance of a list section, of `module`
// (null: the module of the comm id). Internal to the device client's sources.
//
// Bounds: every text goes through KXWCOMMUNICATION::GetStringValueBounded with the size of the
// field it fills, so the engine never copies more than the field holds. `readText` is for ids,
// URLs, paths, times and plan texts: a value that does not fit fails the read (-1) and the field
// keeps the caller's value. `readDisplayText` is for display texts (logs, names, comments,
// labels): the value is read whole through a scratch and cut at a UTF-8 character boundary, with
// one level-2 line naming the key.
struct IpcReplyReader {
    // A display text longer than this is refused by the engine's getter like any other text
    // that does not fit: no reply value the wire buffer can carry is longer.
    static constexpr int kScratchSize = KXWCOMM_WIRE_BUFFER_SIZE;
    // Decimal texts converted to numbers: a text that does not fit is no number.
    static constexpr int kNumberTextSize = 32;

    KXWCOMMUNICATION* comm;
    int commId;
    const char* section;
    int instance;
    const char* module = nullptr;

    // Instance `i` of the same list section.
    IpcReplyReader at(int i) const { return IpcReplyReader{comm, commId, section, i, module}; }

    int readInt(const char* key, int32_t* out) const {
        int value = 0;
        const int result = section == nullptr ? comm->GetIntValue(&value, key, commId, module)
                                              : comm->GetIntValueAt(&value, instance, key, section,
                                                                    commId, module);
        if (result == 0) {
            *out = value;
        }
        return result;
    }
    int readLong(const char* key, int64_t* out) const {
        return section == nullptr
                   ? comm->GetLongValue(out, key, commId, module)
                   : comm->GetLongValueAt(out, instance, key, section, commId, module);
    }
    int readText(const char* key, char* out, int size) const {
        return comm->GetStringValueBounded(out, size, section != nullptr ? instance : -1, -1, key,
                                           section, commId, module);
    }
    template <size_t N>
    int readText(const char* key, char (&out)[N]) const {
        return readText(key, out, static_cast<int>(N));
    }
    int readDisplayText(const char* key, char* out, size_t size) const {
        // A key whose every valid value fits needs no scratch.
        int maximum = 0;
        if (module != nullptr && comm->GetMaximumForEntry(&maximum, key, section, module) == 0 &&
            maximum >= 0 && static_cast<size_t>(maximum) < size) {
            return readText(key, out, static_cast<int>(size));
        }
        std::unique_ptr<char[]> scratch(new char[kScratchSize]);
        const int result = readText(key, scratch.get(), kScratchSize);
        if (result == 0) {
            cut(key, out, size, scratch.get());
        }
        return result;
    }
    template <size_t N>
    int readDisplayText(const char* key, char (&out)[N]) const {
        return readDisplayText(key, out, N);
    }
    // A decimal text converted with a 64-bit conversion.
    int readNumber(const char* key, int64_t* out) const {
        char buffer[kNumberTextSize] = {};
        const int result = readText(key, buffer, kNumberTextSize);
        if (result == 0) {
            *out = std::strtoll(buffer, nullptr, 10);
        }
        return result;
    }
    // Instances of the list section that carry the key; at the top level, the key's elements.
    int count(const char* key) const {
        if (section == nullptr) {
            return comm->GetArrayCount(key, commId, module);
        }
        return instance < 0 ? comm->GetInstanceCount(key, section, commId, module)
                            : comm->GetArrayCountAt(instance, key, section, commId, module);
    }
    // The numeric suffix of this instance's name.
    int suffix(const char* key, int32_t* out) const {
        int value = 0;
        const int result = comm->GetInstanceSuffix(&value, instance, key, section, commId, module);
        if (result == 0) {
            *out = value;
        }
        return result;
    }
    // Element i of a list key (of the section, of this instance, or of the top level).
    int readElementText(const char* key, int i, char* out, int size) const {
        if (section == nullptr) {
            return comm->GetStringValueBounded(out, size, i, -1, key, nullptr, commId, module);
        }
        return instance < 0
                   ? comm->GetStringValueBounded(out, size, i, -1, key, section, commId, module)
                   : comm->GetStringValueBounded(out, size, instance, i, key, section, commId,
                                                 module);
    }
    int readElementInt(const char* key, int i, int32_t* out) const {
        int value = 0;
        int result = 0;
        if (section == nullptr) {
            result = comm->GetIntArrayValue(&value, i, key, commId, module);
        } else {
            result =
                comm->GetIntValueInGroupArray(&value, instance, i, key, section, commId, module);
        }
        if (result == 0) {
            *out = value;
        }
        return result;
    }

    // Cuts a display text into its field, with one level-2 line when it did not fit.
    static void cut(const char* key, char* out, size_t size, const char* text) {
        const int kept = KXWCommCopyText(out, size, text);
        if (text[kept] != '\0') {
            KXWLogPrint(1, 2, "reply text %s cut to %d bytes\n", key, kept);
        }
    }
};

namespace ipcreply {

// A decimal float text as the device writes it, read with a point whatever the process locale
// (a Qt program takes the user's, which may write a comma); 0 for a text that is no number.
inline float parseFloat(const char* text) {
    float value = 0.0f;
    const char* end = text + std::strlen(text);
    const char* start = text;
    while (start < end && (*start == ' ' || *start == '\t')) {
        ++start;
    }
    // from_chars takes no plus sign, which the C conversion accepted.
    if (start < end && *start == '+') {
        ++start;
    }
    if (std::from_chars(start, end, value).ec != std::errc()) {
        return 0.0f;
    }
    return value;
}

// A reader fills at most `capacity` entries of a list of `count`: the entries kept, with one
// level-2 line naming the list when some were dropped.
inline int clampCount(int count, int capacity, const char* list) {
    if (count <= capacity) {
        return count > 0 ? count : 0;
    }
    KXWLogPrint(1, 2, "reply list %s holds %d entries, %d kept, %d dropped\n", list, count,
                capacity, count - capacity);
    return capacity;
}

}  // namespace ipcreply
