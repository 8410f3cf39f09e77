// JSON replies read with exact 64-bit numbers: the parse with the number texts attached, then
// every accessor over every item of the tree, and a copy of the tree read the same way.

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "util/store/kxwjsonnumber.h"

namespace {

void walk(const cJSON* item, int depth) {
    for (; item != nullptr; item = item->next) {
        int64_t value = 0;
        const bool exact = KXWJsonGetInt64(item, &value);
        const char* integerText = KXWJsonIntegerText(item);
        if (integerText != nullptr && !exact) {
            // An item that carries an integer text always reads as an integer.
            __builtin_trap();
        }
        if (depth < 64) {
            walk(item->child, depth + 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zorvafuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto text = zorvafuzz::exactText(data, size);
    cJSON* root = KXWJsonParse(text.get());
    if (root != nullptr) {
        walk(root, 0);
        cJSON* copy = cJSON_Duplicate(root, 1);
        walk(copy, 0);
        cJSON_Delete(copy);
        cJSON_Delete(root);
    }
    const char* end = nullptr;
    cJSON* strict = KXWJsonParseWithOpts(text.get(), &end, true);
    if (strict != nullptr) {
        walk(strict, 0);
        cJSON_Delete(strict);
    }
    return 0;
}
